"""A test run in a network namespace of its own: the parent's side (own_namespace, the command
that starts the child there), and the child's: its loopback brought up, the socket of its name
server on 127.0.0.1:53, and a listener whose accepted connections tell that a login reached an
address."""
import asyncio
import fcntl
import socket
import struct

SIOCGIFFLAGS, SIOCSIFFLAGS, IFF_UP = 0x8913, 0x8914, 1


def own_namespace(tmp_path, seconds):
    """The command prefix that runs a command in network and mount namespaces of its own, with only
    a loopback device and a resolver asking 127.0.0.1 (name_socket) and waiting up to seconds for
    an answer. unshare -r maps the caller to root in a user namespace: the mounts need no
    privilege. Where the namespaces cannot be made, the child ends before its first line (or
    unshare is missing: FileNotFoundError)."""
    resolv = tmp_path / "resolv.conf"
    resolv.write_text("nameserver 127.0.0.1\n")
    shell = 'mount --bind "$1" /etc/resolv.conf && shift && exec "$@"'
    return ["env", "RES_OPTIONS=timeout:%d attempts:1" % seconds,
            "unshare", "-r", "-m", "-n", "sh", "-c", shell, "sh", str(resolv)]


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

    async def steps_taken_up(self, seconds=10):
        """Returns once an "io" thread has taken up the first step of every login begun before
        this call (whether it came within seconds). A login given up before its first step ran
        never starts, so it does not count among the attempts winding down: a case that gives up
        logins to fill that bound waits here for each before giving it up. The module's "io"
        threads take up posted steps in order, so a login to this listener, begun now, connects
        only after them; it is given up at once."""
        import pyZOL

        probe = pyZOL.Client("user", "pass", "127.0.0.1", self.port)
        login = asyncio.ensure_future(probe.async_login())
        try:
            return await self.accepted(seconds)
        finally:
            login.cancel()
