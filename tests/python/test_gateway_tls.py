"""A gateway URL with https: the client checks the gateway's certificate. A TLS front on
127.0.0.1 (certificates made here with the cryptography package) relays to the fake gateway of
the loopback kit. Against a self-signed, an unknown issuer's, a wrong-host or an expired
certificate the login fails with the system's error, at once, and nothing but the handshake
crosses the wire: no request reaches the gateway, none is decrypted by the front, none travels
in the clear. The same front relays for a client that trusts its issuer, and the same front
without TLS lets the module log in, so only the certificate stopped it. The module trusts the
system's issuers only (no setting names another), so each of these certificates is refused at
its issuer first."""
import datetime
import http.client
import ipaddress
import select
import socket
import ssl
import threading
import time

import pytest
from cryptography import x509
from cryptography.hazmat.primitives import hashes, serialization
from cryptography.hazmat.primitives.asymmetric import ec
from cryptography.x509.oid import NameOID

import pyZOL

pytestmark = pytest.mark.timeout(60)

NOW = datetime.datetime.now(datetime.timezone.utc)
DAY = datetime.timedelta(days=1)


def certificate(name, hosts, issuer=None, ca=False, valid=(NOW - DAY, NOW + 30 * DAY)):
    """(certificate, key) for hosts (IP or DNS texts), signed by issuer's (certificate, key),
    self-signed without one."""
    key = ec.generate_private_key(ec.SECP256R1())
    subject = x509.Name([x509.NameAttribute(NameOID.COMMON_NAME, name)])
    signer_cert, signer_key = issuer if issuer else (None, key)
    sans = []
    for h in hosts:
        try:
            sans.append(x509.IPAddress(ipaddress.ip_address(h)))
        except ValueError:
            sans.append(x509.DNSName(h))
    builder = (x509.CertificateBuilder().subject_name(subject)
               .issuer_name(signer_cert.subject if signer_cert else subject)
               .public_key(key.public_key()).serial_number(x509.random_serial_number())
               .not_valid_before(valid[0]).not_valid_after(valid[1])
               .add_extension(x509.BasicConstraints(ca=ca, path_length=None), critical=True))
    if sans:
        builder = builder.add_extension(x509.SubjectAlternativeName(sans), critical=False)
    return builder.sign(signer_key, hashes.SHA256()), key


def pem(cert):
    return cert.public_bytes(serialization.Encoding.PEM)


def server_context(tmp_path, cert, key):
    (tmp_path / "cert.pem").write_bytes(pem(cert))
    (tmp_path / "key.pem").write_bytes(key.private_bytes(serialization.Encoding.PEM,
                                                         serialization.PrivateFormat.PKCS8,
                                                         serialization.NoEncryption()))
    ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    ctx.load_cert_chain(tmp_path / "cert.pem", tmp_path / "key.pem")
    return ctx


class Front:
    """Listens on 127.0.0.1 and relays each connection to target; with a context, it is the
    TLS end first. Keeps every byte a client sent as it came over the wire (raw), what TLS
    decrypted (plain), and the handshakes that failed."""

    def __init__(self, target, context=None):
        self.target, self.context = target, context
        self.raw, self.plain, self.failed, self.connections = b"", b"", [], 0
        self.lock = threading.Lock()
        self.stopping = threading.Event()
        self.listener = socket.create_server(("127.0.0.1", 0))
        self.listener.settimeout(0.2)
        self.port = self.listener.getsockname()[1]
        self.threads = [threading.Thread(target=self._accept, daemon=True)]
        self.threads[0].start()

    def stop(self):
        self.stopping.set()
        for t in list(self.threads):
            t.join(10)
        self.listener.close()

    def _accept(self):
        while not self.stopping.is_set():
            try:
                conn, _ = self.listener.accept()
            except socket.timeout:
                continue
            with self.lock:
                self.connections += 1
            t = threading.Thread(target=self._serve, args=(conn,), daemon=True)
            self.threads.append(t)
            t.start()

    def _received(self, conn):
        data = conn.recv(65536)
        with self.lock:
            self.raw += data
        return data

    def _serve(self, conn):
        conn.settimeout(10)
        with conn:
            tls = None
            if self.context:
                incoming, outgoing = ssl.MemoryBIO(), ssl.MemoryBIO()
                tls = self.context.wrap_bio(incoming, outgoing, server_side=True)
                try:
                    while True:
                        try:
                            tls.do_handshake()
                            break
                        except ssl.SSLWantReadError:
                            conn.sendall(outgoing.read())
                            data = self._received(conn)
                            if not data:
                                raise ConnectionError("closed during the handshake")
                            incoming.write(data)
                    conn.sendall(outgoing.read())
                except (ssl.SSLError, OSError) as e:
                    with self.lock:
                        self.failed.append(e)
                    return
            with socket.create_connection(("127.0.0.1", self.target), timeout=10) as upstream:
                self._relay(conn, upstream, tls, incoming if tls else None, outgoing if tls else None)

    def _decrypted(self, tls):
        """The plaintext that the records received so far hold."""
        data = b""
        try:
            while True:
                piece = tls.read(65536)
                if not piece:
                    break
                data += piece
        except ssl.SSLWantReadError:
            pass
        with self.lock:
            self.plain += data
        return data

    def _relay(self, conn, upstream, tls, incoming, outgoing):
        try:
            # The client's first request may have come with the end of its handshake.
            if tls:
                upstream.sendall(self._decrypted(tls))
            while not self.stopping.is_set():
                ready, _, _ = select.select([conn, upstream], [], [], 0.2)
                if conn in ready:
                    data = self._received(conn)
                    if not data:
                        return
                    if tls:
                        incoming.write(data)
                        data = self._decrypted(tls)
                    upstream.sendall(data)
                if upstream in ready:
                    data = upstream.recv(65536)
                    if not data:
                        return
                    if tls:
                        tls.write(data)
                        data = outgoing.read()
                    conn.sendall(data)
        except (ssl.SSLError, OSError):
            return


@pytest.fixture
def gateway(zol_server):
    zol_server.must(cmd="gateway", script={})
    return zol_server


@pytest.fixture
def front(gateway):
    fronts = []

    def make(context=None):
        fronts.append(Front(gateway.gateway_port, context))
        return fronts[-1]

    yield make
    for f in fronts:
        f.stop()


def gateway_requests(server):
    return server.must(cmd="gateway_log")["requests"]


CA = certificate("test issuer", [], ca=True)
UNTRUSTED = {
    "self-signed": lambda: certificate("gateway", ["127.0.0.1"]),
    "unknown issuer": lambda: certificate("gateway", ["127.0.0.1"], issuer=CA),
    "wrong host": lambda: certificate("gateway", ["gateway.invalid"], issuer=CA),
    "expired": lambda: certificate("gateway", ["127.0.0.1"], valid=(NOW - 30 * DAY, NOW - DAY)),
}


@pytest.mark.parametrize("name", sorted(UNTRUSTED))
def test_untrusted_certificate_fails_the_login_and_nothing_leaves_in_the_clear(gateway, front, tmp_path, name):
    f = front(server_context(tmp_path, *UNTRUSTED[name]()))
    c = pyZOL.Client("https://127.0.0.1:%d/gw" % f.port, "someuser", "secretpass", "", 0, "", "")
    started = time.monotonic()
    assert c.login() == 0
    assert time.monotonic() - started < 15
    assert c.last_error() == [-1, "disconnected."]
    assert c.is_logined() == 0
    # A call tries a new session, which meets the same certificate.
    r = c.exec("return 1;", timeout=5000)
    assert r.error() != 0
    with f.lock:
        # The client ended each handshake with its alert about the certificate.
        assert f.connections >= 1 and f.failed, name
        assert all("ALERT" in str(e) for e in f.failed), f.failed
        assert f.plain == b""
        # What came over the wire is TLS records (handshake, alert), never the request itself.
        assert f.raw[:1] == b"\x16"
        for text in (b"POST", b"/gw/", b"token", b"someuser", b"secretpass", b"HTTP/1."):
            assert text not in f.raw
    assert gateway_requests(gateway) == []


def test_the_front_relays_with_tls_for_a_client_that_trusts_its_issuer(gateway, front, tmp_path):
    f = front(server_context(tmp_path, *certificate("gateway", ["127.0.0.1"], issuer=CA)))
    trust = ssl.create_default_context(cadata=pem(CA[0]).decode())
    conn = http.client.HTTPSConnection("127.0.0.1", f.port, context=trust, timeout=10)
    try:
        conn.request("POST", "/gw/begin", body=b"")
        answer = conn.getresponse()
        assert answer.status == 200 and answer.read().startswith(b"token=")
    finally:
        conn.close()
    assert b"POST /gw/begin" in f.plain and b"POST" not in f.raw
    assert [r["path"] for r in gateway_requests(gateway)] == ["/gw/begin"]


def test_the_same_front_without_tls_lets_the_client_log_in(gateway, front):
    f = front()
    c = pyZOL.Client("http://127.0.0.1:%d/gw" % f.port, "user", "pass", "", 0, "", "")
    assert c.login() == 1
    assert c.exec("return 1;", timeout=10000).error() == 0
    assert f.connections >= 1 and b"POST /gw/begin" in f.raw
    assert {r["path"] for r in gateway_requests(gateway)} >= {"/gw/begin", "/gw/push", "/gw/pull"}
