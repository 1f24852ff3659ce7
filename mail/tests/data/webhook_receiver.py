"""HTTPS receiver for the webhook tests.

Binds 127.0.0.1 port 0 and writes the port to <dir>/port once it listens.
--mode record: saves each POST as <dir>/<n>.body (its path and query in
<n>.target, its Content-Type in <n>.type) and answers with the status in
<dir>/status when that file exists, else 200.
--mode hang: accepts connections and never answers.
"""
import argparse
import os
import socket
import ssl
import threading
import time
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

parser = argparse.ArgumentParser()
parser.add_argument("--dir", required=True)
parser.add_argument("--cert", required=True)
parser.add_argument("--key", required=True)
parser.add_argument("--mode", choices=["record", "hang"], default="record")
args = parser.parse_args()

context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
context.load_cert_chain(args.cert, args.key)
lock = threading.Lock()
counter = [0]


def write_whole(path, data):
    tmp = path + ".tmp"
    with open(tmp, "wb") as f:
        f.write(data)
    os.rename(tmp, path)


def announce(port):
    write_whole(os.path.join(args.dir, "port"), str(port).encode())


if args.mode == "hang":
    listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    listener.bind(("127.0.0.1", 0))
    listener.listen(64)
    announce(listener.getsockname()[1])
    held = []
    while True:
        conn, _ = listener.accept()
        held.append(conn)  # never read, never answered, never closed

class Handler(BaseHTTPRequestHandler):
    def do_POST(self):
        length = int(self.headers.get("Content-Length", "0"))
        body = self.rfile.read(length)
        with lock:
            counter[0] += 1
            n = counter[0]
        base = os.path.join(args.dir, str(n))
        write_whole(base + ".target", self.path.encode())
        write_whole(base + ".type", (self.headers.get("Content-Type") or "").encode())
        write_whole(base + ".body", body)
        status = 200
        try:
            with open(os.path.join(args.dir, "status")) as f:
                status = int(f.read().strip())
        except OSError:
            pass
        self.send_response(status)
        self.send_header("Content-Length", "2")
        self.end_headers()
        self.wfile.write(b"ok")

    def log_message(self, *unused):
        pass


server = ThreadingHTTPServer(("127.0.0.1", 0), Handler)
server.socket = context.wrap_socket(server.socket, server_side=True)
announce(server.server_address[1])
server.serve_forever()
