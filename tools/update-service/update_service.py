#!/usr/bin/env python3
"""A local stand-in for the firmware update service, for tests and the demo.

Listens on 127.0.0.1 only. Answers the version query
(POST /tvservice_api/api/response.php) and serves firmware files
(GET /firmware/<name>), both as a scenario file (JSON) says. The scenario
is read again for every request, so a test can change it between requests.
Every request is appended to a JSONL log (method, path, headers, body).

Scenario keys (all optional):
  "reply":        the query's JSON reply, verbatim; in its texts "{base}"
                  (http://127.0.0.1:PORT), "{link}" and "{md5}" are replaced
  "result_code":  code of the built reply (default 9906)
  "version_name": offered version (default: --version-name)
  "firmware":     path of the file to offer (default: --firmware / generated)
  "md5":          "right" (default), "wrong", "empty", "wire" (the MD5 of the
                  bytes as sent, e.g. compressed) or a literal text
  "link":         download link (default "{base}/firmware/<file name>")
  "percent_encode_link": true to send the link percent-encoded
  "query":    {"mode": M, ...} how the query is answered:
              json (default, +"status", +"informational", "encoding", "lengths" as below) | http_error (+"status", "reason") | html |
              not_object | huge (+"size") | redirect_loop |
              redirect (+"location"; a request whose URL holds "redirected" is answered) |
              stall | trickle | drop
  "download": {"mode": M, ...} how firmware is served:
              normal (default, +"status") | slow (+"rate" bytes/s) | trickle | stall (+"at") |
              drop (+"at", fraction sent before the connection is closed) |
              no_length (body without Content-Length, cut at "at" if given) |
              chunked (chunked body, cut off before its end at "at" if given) |
              http_error (+"status", "reason") | redirect_loop |
              redirect (+"location"; a request whose URL holds "redirected" gets the file) |
              claim_huge (+"size", a Content-Length that is never sent)
              any mode that sends the file's bytes also takes:
                "encoding": "gzip" | "deflate" (the body sent compressed, with
                            that Content-Encoding; +"bomb": N, the body is N MiB
                            of zeros, compressed, instead of the file)
                "lengths":  Content-Length values sent in place of the real one,
                            one header each ("size" stands for the real one)
                "informational": interim statuses sent before the answer (100, 103)
  "hold":     longest time in seconds a stall or trickle keeps a connection (30)

Usage:
  update_service.py [--scenario FILE] [--port N] [--port-file FILE] [--log FILE]
                    [--lifetime SECONDS] [--watch-pid PID] [--tls-cert PEM --tls-key PEM]
                    [--firmware FILE | --factory-version CODE] [--version-name TEXT]

Port 0 picks a free port; the port is printed as "PORT <n>" on standard
output and written to --port-file. With --tls-cert and --tls-key it speaks
https only (the base above becomes https://...). The service stops by itself after
--lifetime seconds (default 600), when --watch-pid is gone, or on SIGTERM/SIGINT.
"""
import argparse
import gzip
import hashlib
import http.server
import importlib.util
import json
import os
import signal
import socket
import sys
import tempfile
import threading
import time
import urllib.parse
import zlib

QUERY_PATH = "/tvservice_api/api/response.php"
HERE = os.path.dirname(os.path.abspath(__file__))
REPO = os.path.dirname(os.path.dirname(HERE))


def factory_image(version_code):
    """The factory image with another version code (scripts/make_factory_image.py)."""
    spec = importlib.util.spec_from_file_location(
        "make_factory_image", os.path.join(REPO, "scripts", "make_factory_image.py"))
    module = importlib.util.module_from_spec(spec)
    spec.loader.exec_module(module)
    return module.image(version_code)


class Service:
    def __init__(self, args):
        self.args = args
        self.log_lock = threading.Lock()
        self.md5_cache = {}
        self.port = 0
        self.default_firmware = args.firmware
        if not self.default_firmware:
            data = factory_image(args.factory_version)
            fd, path = tempfile.mkstemp(prefix="vfu-firmware-", suffix=".img")
            with os.fdopen(fd, "wb") as f:
                f.write(data)
            self.default_firmware = path
            self.generated = path
        else:
            self.generated = None

    def scenario(self):
        data = {}
        if self.args.scenario:
            try:
                with open(self.args.scenario, "r", encoding="utf-8") as f:
                    data = json.load(f)
            except (OSError, ValueError) as e:
                sys.stderr.write("update-service: scenario unreadable: %s\n" % e)
        data.setdefault("firmware", self.default_firmware)
        data.setdefault("version_name", self.args.version_name)
        return data

    def md5_of(self, path):
        st = os.stat(path)
        key = (path, st.st_size, st.st_mtime_ns)
        if key not in self.md5_cache:
            h = hashlib.md5()
            with open(path, "rb") as f:
                for block in iter(lambda: f.read(1 << 20), b""):
                    h.update(block)
            self.md5_cache[key] = h.hexdigest()
        return self.md5_cache[key]

    def record(self, entry):
        if not self.args.log:
            return
        with self.log_lock:
            with open(self.args.log, "a", encoding="utf-8") as f:
                f.write(json.dumps(entry) + "\n")

    def wire_body(self, scenario):
        """The bytes sent for the firmware when the download is encoded, else None."""
        download = scenario.get("download", {})
        encoding = download.get("encoding")
        if not encoding:
            return None
        if "bomb" in download:
            data = bytes(int(float(download["bomb"]) * (1 << 20)))
        else:
            with open(scenario["firmware"], "rb") as f:
                data = f.read()
        return gzip.compress(data) if encoding == "gzip" else zlib.compress(data)

    def base(self):
        return "%s://127.0.0.1:%d" % ("https" if self.args.tls_cert else "http", self.port)


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    server_version = "VistrelUpdateService/1.0"
    service = None  # set before serving

    def log_message(self, fmt, *args):  # quiet: the JSONL log is the record
        pass

    def setup(self):
        super().setup()
        if hasattr(self.connection, "do_handshake"):
            # The handshake runs here, in the connection's own thread, bounded.
            self.connection.settimeout(10)
            self.connection.do_handshake()
            self.connection.settimeout(None)

    # -- helpers -------------------------------------------------------
    def send_body(self, status, body, content_type="application/json", length=True, reason=None):
        self.send_response(status, reason)
        self.send_header("Content-Type", content_type)
        if length:
            self.send_header("Content-Length", str(len(body)))
        else:
            self.send_header("Connection", "close")
            self.close_connection = True
        self.end_headers()
        self.wfile.write(body)

    def hold_seconds(self, scenario):
        return min(float(scenario.get("hold", 30)), 120.0)

    def trickle(self, scenario, first=b""):
        """Sends one byte every 0.2 s until the client goes or the hold ends."""
        end = time.monotonic() + self.hold_seconds(scenario)
        try:
            if first:
                self.wfile.write(first)
            while time.monotonic() < end:
                self.wfile.write(b" ")
                self.wfile.flush()
                time.sleep(0.2)
        except OSError:
            pass
        self.close_connection = True

    def stall(self, scenario):
        end = time.monotonic() + self.hold_seconds(scenario)
        self.connection.settimeout(0.2)
        while time.monotonic() < end:
            try:
                if self.connection.recv(1, socket.MSG_PEEK) == b"":
                    break  # the client has gone
            except socket.timeout:
                continue
            except OSError:
                break
            time.sleep(0.2)
        self.close_connection = True

    def drop(self):
        try:
            self.wfile.flush()
            self.connection.shutdown(socket.SHUT_RDWR)
        except OSError:
            pass
        self.close_connection = True

    def record(self, body=b""):
        text = body.decode("utf-8", "replace")
        try:
            parsed = json.loads(text) if text else None
        except ValueError:
            parsed = None
        headers = {}
        for name, value in self.headers.items():
            headers[name] = headers[name] + ", " + value if name in headers else value
        self.service.record({
            "time": time.time(), "method": self.command, "path": self.path,
            "headers": headers, "body": text, "json": parsed,
        })

    # -- the query -----------------------------------------------------
    def do_POST(self):
        length = int(self.headers.get("Content-Length") or 0)
        body = self.rfile.read(min(length, 1 << 20)) if length > 0 else b""
        self.record(body)
        path = urllib.parse.urlsplit(self.path).path
        if path != QUERY_PATH:
            self.send_body(404, b'{"error":"not found"}')
            return
        scenario = self.service.scenario()
        query = scenario.get("query", {})
        mode = query.get("mode", "json")
        if mode == "http_error":
            self.send_body(int(query.get("status", 500)), b"<html><body>Internal Server Error</body></html>",
                           "text/html", reason=query.get("reason"))
        elif mode == "html":
            self.send_body(200, b"<!DOCTYPE html><html><body>Service maintenance</body></html>", "text/html")
        elif mode == "not_object":
            self.send_body(200, b'[{"result_code": 9906}]')
        elif mode == "huge":
            size = int(query.get("size", 2 << 20))
            pad = b"x" * size
            self.send_body(200, b'{"result_code": 1, "pad": "' + pad + b'"}')
        elif mode == "redirect" and "redirected" not in self.path:
            self.send_response(307)
            self.send_header("Location", query.get("location", QUERY_PATH))
            self.send_header("Content-Length", "0")
            self.end_headers()
        elif mode == "redirect_loop":
            self.send_response(307)
            q = urllib.parse.parse_qs(urllib.parse.urlsplit(self.path).query)
            n = int(q.get("n", ["0"])[0]) + 1
            self.send_header("Location", QUERY_PATH + "?n=%d" % n)
            self.send_header("Content-Length", "0")
            self.end_headers()
        elif mode == "stall":
            self.stall(scenario)
        elif mode == "trickle":
            self.send_response(200)
            self.send_header("Content-Type", "application/json")
            self.send_header("Content-Length", "1000000")
            self.end_headers()
            self.trickle(scenario, b"{")
        elif mode == "drop":
            self.drop()
        else:
            for status in query.get("informational", []):
                self.send_interim(int(status))
            body = json.dumps(self.reply(scenario)).encode("utf-8")
            if query.get("encoding") or query.get("lengths"):
                if query.get("encoding"):
                    body = gzip.compress(body) if query["encoding"] == "gzip" else zlib.compress(body)
                self.send_response(int(query.get("status", 200)))
                self.send_header("Content-Type", "application/json")
                if query.get("encoding"):
                    self.send_header("Content-Encoding", query["encoding"])
                self.send_lengths(query, len(body))
                self.end_headers()
                self.wfile.write(body)
                return
            self.send_body(int(query.get("status", 200)), body)

    def reply(self, scenario):
        firmware = scenario.get("firmware")
        name = os.path.basename(firmware) if firmware else ""
        right = self.service.md5_of(firmware) if firmware and os.path.exists(firmware) else ""
        md5 = scenario.get("md5", "right")
        if md5 == "right":
            md5 = right
        elif md5 == "wrong":
            md5 = "0123456789abcdef0123456789abcdef" if right != "0123456789abcdef0123456789abcdef" else "f" * 32
        elif md5 == "empty":
            md5 = ""
        elif md5 == "wire":
            wire = self.service.wire_body(scenario)
            md5 = hashlib.md5(wire).hexdigest() if wire is not None else right
        link = scenario.get("link", "{base}/firmware/" + urllib.parse.quote(name))
        link = link.replace("{base}", self.service.base())
        if scenario.get("percent_encode_link"):
            link = urllib.parse.quote(link, safe="")

        def fill(value):
            if isinstance(value, str):
                return (value.replace("{base}", self.service.base())
                        .replace("{link}", link).replace("{md5}", md5))
            if isinstance(value, list):
                return [fill(v) for v in value]
            if isinstance(value, dict):
                return {k: fill(v) for k, v in value.items()}
            return value

        if "reply" in scenario:
            return fill(scenario["reply"])
        code = scenario.get("result_code", 9906)
        out = {"result_code": code, "message": scenario.get("message", "")}
        if code == 9906:
            out["getUpdateList"] = {
                "downloadLink": link,
                "versionName": scenario.get("version_name", ""),
                "fileMd5": md5,
            }
        return out

    # -- firmware files ------------------------------------------------
    def send_chunked(self, firmware, size, download):
        """The file in chunks of 64 KiB; cut at "at" without the last chunk."""
        cut = int(size * float(download["at"])) if "at" in download else size
        self.send_response(200)
        self.send_header("Content-Type", "application/octet-stream")
        self.send_header("Transfer-Encoding", "chunked")
        self.end_headers()
        try:
            with open(firmware, "rb") as f:
                sent = 0
                while sent < cut:
                    block = f.read(min(65536, cut - sent))
                    if not block:
                        break
                    self.wfile.write(b"%x\r\n%s\r\n" % (len(block), block))
                    sent += len(block)
            if cut == size:
                self.wfile.write(b"0\r\n\r\n")
                self.wfile.flush()
            else:
                self.drop()
        except OSError:
            self.close_connection = True

    def send_interim(self, status):
        """An informational reply before the answer, written as it goes on the wire."""
        phrase = {100: "Continue", 102: "Processing", 103: "Early Hints"}.get(status, "Informational")
        head = "HTTP/1.1 %d %s\r\n" % (status, phrase)
        if status == 103:
            head += "Link: </firmware/style.css>; rel=preload; as=style\r\n"
        self.wfile.write((head + "\r\n").encode("latin-1"))
        self.wfile.flush()

    def send_lengths(self, download, size):
        for value in download.get("lengths", ["size"]):
            self.send_header("Content-Length", str(size) if value == "size" else str(value))

    def send_encoded(self, wire, download, mode):
        self.send_response(int(download.get("status", 200)) if mode == "normal" else 200)
        self.send_header("Content-Type", "application/octet-stream")
        self.send_header("Content-Encoding", download["encoding"])
        if mode == "no_length":
            self.send_header("Connection", "close")
            self.close_connection = True
        else:
            self.send_lengths(download, len(wire))
        self.end_headers()
        cut = int(len(wire) * float(download.get("at", 0.5))) if mode == "drop" else len(wire)
        try:
            self.wfile.write(wire[:cut])
        except OSError:
            self.close_connection = True
            return
        if mode != "normal":
            self.drop()

    def do_GET(self):
        self.record()
        scenario = self.service.scenario()
        download = scenario.get("download", {})
        mode = download.get("mode", "normal")
        path = urllib.parse.urlsplit(self.path).path
        if path.startswith("/loop/") or mode == "redirect_loop":
            n = int(path[6:]) + 1 if path.startswith("/loop/") and path[6:].isdigit() else 0
            self.send_response(302)
            self.send_header("Location", "/loop/%d" % n)
            self.send_header("Content-Length", "0")
            self.end_headers()
            return
        firmware = scenario.get("firmware")
        if not path.startswith("/firmware/") or not firmware or not os.path.isfile(firmware):
            self.send_body(404, b"not found", "text/plain")
            return
        for status in download.get("informational", []):
            self.send_interim(int(status))
        if mode == "redirect" and "redirected" not in self.path:
            self.send_response(302)
            self.send_header("Location", download.get("location", "/firmware/x"))
            self.send_header("Content-Length", "0")
            self.end_headers()
            return
        if mode == "http_error":
            self.send_body(int(download.get("status", 500)), b"<html>error</html>", "text/html",
                           reason=download.get("reason"))
            return
        wire = self.service.wire_body(scenario)
        if wire is not None and mode in ("normal", "drop", "no_length"):
            self.send_encoded(wire, download, mode)
            return
        size = os.path.getsize(firmware)
        if mode == "claim_huge":
            self.send_response(200)
            self.send_header("Content-Type", "application/octet-stream")
            self.send_header("Content-Length", str(int(download.get("size", 100 << 20))))
            self.end_headers()
            self.stall(scenario)
            return
        if mode == "chunked":
            self.send_chunked(firmware, size, download)
            return
        with open(firmware, "rb") as f:
            self.send_response(int(download.get("status", 200)) if mode == "normal" else 200)
            self.send_header("Content-Type", "application/octet-stream")
            if mode == "no_length":
                self.send_header("Connection", "close")
                self.close_connection = True
            else:
                self.send_lengths(download, size)
            self.end_headers()
            cut = size
            if mode in ("drop", "stall") or (mode == "no_length" and "at" in download):
                cut = int(size * float(download.get("at", 0.5)))
            if mode == "trickle":
                self.trickle(scenario)
                return
            rate = float(download.get("rate", 0)) if mode == "slow" else 0
            try:
                if rate <= 0 and cut == size:
                    self.connection.sendfile(f)  # the fast path (benchmarks)
                else:
                    sent = 0
                    while sent < cut:
                        block = f.read(min(65536, cut - sent, int(rate / 10) if rate else 65536) or 1)
                        if not block:
                            break
                        self.wfile.write(block)
                        sent += len(block)
                        if rate:
                            time.sleep(len(block) / rate)
            except OSError:
                self.close_connection = True
                return
        if mode == "stall":
            self.stall(scenario)
        elif mode in ("drop", "no_length"):
            self.drop()


class Server(http.server.ThreadingHTTPServer):
    daemon_threads = True
    allow_reuse_address = True


def main(argv):
    parser = argparse.ArgumentParser(description="Local firmware update service (127.0.0.1 only)")
    parser.add_argument("--scenario")
    parser.add_argument("--port", type=int, default=0)
    parser.add_argument("--port-file")
    parser.add_argument("--log")
    parser.add_argument("--lifetime", type=float, default=600)
    parser.add_argument("--watch-pid", type=int, default=0)
    parser.add_argument("--firmware")
    parser.add_argument("--factory-version", type=int, default=8300)
    parser.add_argument("--version-name", default="1.0.0.10")
    parser.add_argument("--tls-cert")
    parser.add_argument("--tls-key")
    args = parser.parse_args(argv)
    if not 0 <= args.factory_version <= 0xFFFF:
        parser.error("--factory-version must be 0..65535")

    service = Service(args)
    Handler.service = service
    server = Server(("127.0.0.1", args.port), Handler)
    service.port = server.server_address[1]
    if args.tls_cert:
        import ssl
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(args.tls_cert, args.tls_key)
        server.socket = context.wrap_socket(server.socket, server_side=True, do_handshake_on_connect=False)

    if args.port_file:
        tmp = args.port_file + ".tmp"
        with open(tmp, "w") as f:
            f.write("%d\n" % service.port)
        os.replace(tmp, args.port_file)
    print("PORT %d" % service.port, flush=True)

    stop = threading.Event()

    def request_stop(*_):
        stop.set()

    signal.signal(signal.SIGTERM, request_stop)
    signal.signal(signal.SIGINT, request_stop)

    def watchdog():
        end = time.monotonic() + args.lifetime
        while not stop.is_set() and time.monotonic() < end:
            if args.watch_pid:
                try:
                    os.kill(args.watch_pid, 0)
                except ProcessLookupError:
                    break
                except PermissionError:
                    pass
            stop.wait(0.2)
        stop.set()
        server.shutdown()

    threading.Thread(target=watchdog, daemon=True).start()
    try:
        server.serve_forever(poll_interval=0.1)
    finally:
        server.server_close()
        if service.generated:
            try:
                os.unlink(service.generated)
            except OSError:
                pass
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
