"""The child's side of a test run in a network namespace of its own (`with_own_name_server` in
test_async_cancel.py): its loopback brought up, the socket of its name server on 127.0.0.1:53, and
a listener whose accepted connections tell that a login reached an address."""
import asyncio
import fcntl
import socket
import struct

SIOCGIFFLAGS, SIOCSIFFLAGS, IFF_UP = 0x8913, 0x8914, 1


def name_socket():
    """The loopback brought up (a new namespace has it down), and a UDP socket bound where the
    namespace's resolver asks."""
    lo = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    flags = struct.unpack_from("16sh", fcntl.ioctl(lo, SIOCGIFFLAGS, struct.pack("16sh22x", b"lo", 0)))[1]
    fcntl.ioctl(lo, SIOCSIFFLAGS, struct.pack("16sh22x", b"lo", flags | IFF_UP))
    names = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    names.bind(("127.0.0.1", 53))
    return names


class Listener:
    """A listening socket on 127.0.0.1: a login to its port connects, and nothing answers it."""

    def __init__(self):
        self.sock = socket.socket()
        self.sock.bind(("127.0.0.1", 0))
        self.sock.listen(8)
        self.sock.setblocking(False)
        self.port = self.sock.getsockname()[1]

    async def accepted(self, seconds):
        """Whether a connection came within seconds (it is closed at once)."""
        try:
            conn, _ = await asyncio.wait_for(asyncio.get_running_loop().sock_accept(self.sock), seconds)
        except asyncio.TimeoutError:
            return False
        conn.close()
        return True
