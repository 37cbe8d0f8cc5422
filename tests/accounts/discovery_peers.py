#!/usr/bin/python3
"""A DNS server and an HTTPS host on loopback for the server-discovery tests.

discovery_peers.py CA_PEM CA_KEY ROOT NAME...

Makes a certificate for the NAMEs signed by the given CA, then serves:
- DNS over UDP, answering from ROOT/zone.json, read again for every query:
  {"A": {name: ip}, "SRV": {name: [[prio, weight, port, target], ...]},
   "MX": {name: [[pref, host], ...]}, "drop": [name prefix, ...], "ad": bool}
  Names listed in "drop" get no answer at all (a resolver that times out).
- HTTPS (HTTP/1.0), serving ROOT/www/<Host header without port>/<path>.
Prints "dns PORT" and "https PORT" on the first two lines, then runs until
its standard input closes.
"""
import http.server
import json
import os
import socket
import ssl
import subprocess
import sys
import threading

from dnslib import DNSRecord, RR, QTYPE, A, SRV, MX, RCODE


def make_certificate(ca_pem, ca_key, root, names):
    key, csr, pem, ext = (os.path.join(root, n) for n in ("peer.key", "peer.csr", "peer.pem", "peer.ext"))
    subprocess.run(["openssl", "req", "-new", "-newkey", "rsa:2048", "-nodes", "-sha256", "-keyout", key,
                    "-out", csr, "-subj", "/CN=" + names[0]], check=True, capture_output=True)
    with open(ext, "w") as f:
        f.write("basicConstraints=critical,CA:FALSE\nextendedKeyUsage=serverAuth\n"
                "subjectAltName=" + ",".join("DNS:" + n for n in names) + "\n")
    subprocess.run(["openssl", "x509", "-req", "-days", "2", "-sha256", "-in", csr, "-CA", ca_pem,
                    "-CAkey", ca_key, "-set_serial", "0x" + os.urandom(8).hex(), "-extfile", ext,
                    "-out", pem], check=True, capture_output=True)
    return pem, key


def serve_dns(sock, root):
    while True:
        data, peer = sock.recvfrom(4096)
        try:
            request = DNSRecord.parse(data)
            with open(os.path.join(root, "zone.json")) as f:
                zone = json.load(f)
        except Exception:
            continue
        qname = str(request.q.qname).rstrip(".").lower()
        qtype = QTYPE[request.q.qtype]
        if any(qname.startswith(p) for p in zone.get("drop", [])):
            continue
        reply = request.reply()
        reply.header.ad = 1 if zone.get("ad") else 0
        known = False
        if qtype == "A" and qname in zone.get("A", {}):
            reply.add_answer(RR(qname, QTYPE.A, rdata=A(zone["A"][qname]), ttl=60))
        for prio, weight, port, target in zone.get("SRV", {}).get(qname, []) if qtype == "SRV" else []:
            reply.add_answer(RR(qname, QTYPE.SRV, rdata=SRV(prio, weight, port, target), ttl=60))
        for pref, host in zone.get("MX", {}).get(qname, []) if qtype == "MX" else []:
            reply.add_answer(RR(qname, QTYPE.MX, rdata=MX(host, pref), ttl=60))
        for section in ("A", "SRV", "MX"):
            known = known or qname in zone.get(section, {})
        if not known:
            reply.header.rcode = RCODE.NXDOMAIN
        sock.sendto(reply.pack(), peer)


class Handler(http.server.BaseHTTPRequestHandler):
    root = ""

    def do_GET(self):
        host = (self.headers.get("Host") or "").split(":")[0].lower()
        path = os.path.normpath(os.path.join(self.root, "www", host, self.path.split("?")[0].lstrip("/")))
        if not path.startswith(os.path.join(self.root, "www")) or not os.path.isfile(path):
            self.send_error(404)
            return
        with open(path, "rb") as f:
            body = f.read()
        self.send_response(200)
        self.send_header("Content-Type", "text/xml")
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def log_message(self, *args):
        pass


def main():
    ca_pem, ca_key, root = sys.argv[1:4]
    names = sys.argv[4:]
    pem, key = make_certificate(ca_pem, ca_key, root, names)
    dns = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    dns.bind(("127.0.0.1", 0))
    Handler.root = root
    httpd = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(pem, key)
    httpd.socket = context.wrap_socket(httpd.socket, server_side=True)
    threading.Thread(target=serve_dns, args=(dns, root), daemon=True).start()
    threading.Thread(target=httpd.serve_forever, daemon=True).start()
    print("dns", dns.getsockname()[1], flush=True)
    print("https", httpd.server_address[1], flush=True)
    sys.stdin.read()


if __name__ == "__main__":
    main()
