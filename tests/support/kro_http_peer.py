#!/usr/bin/env python3
# The HTTP peer of the tests: Python's http.server serving one folder on
# 127.0.0.1, on a free port that it prints as its first line. Every request
# is logged to standard error as the server logs it ('"GET /v.txt HTTP/1.0"
# 200 -'). Two kinds of path are answered specially:
#   /status/CODE           that status, with a short body
#   /delay/MS/REST         /REST after a pause of MS milliseconds
# and two kinds of served file, by the start of their name:
#   truncated-*            announced at twice its size, half sent, then closed
#   slow-*                 sent in pieces of 1 KiB, 50 ms apart
import functools
import http.server
import sys
import time


class handler(http.server.SimpleHTTPRequestHandler):
    def do_GET(self):
        parts = self.path.split('/')
        if len(parts) >= 3 and parts[1] == 'status':
            code = int(parts[2])
            body = b'status %d\n' % code
            self.send_response(code)
            self.send_header('Content-Length', str(len(body)))
            self.end_headers()
            self.wfile.write(body)
            return
        if len(parts) >= 4 and parts[1] == 'delay':
            time.sleep(int(parts[2]) / 1000.0)
            self.path = '/' + '/'.join(parts[3:])
        name = parts[-1]
        if name.startswith('truncated-') or name.startswith('slow-'):
            self.send_special(name.startswith('slow-'))
            return
        try:
            super().do_GET()
        except (BrokenPipeError, ConnectionResetError):
            pass  # a client that read what it wanted and hung up

    def send_special(self, slow):
        path = self.translate_path(self.path)
        try:
            with open(path, 'rb') as f:
                body = f.read()
        except OSError:
            self.send_error(404)
            return
        self.send_response(200)
        self.send_header('Content-Length', str(len(body) if slow else 2 * len(body)))
        self.end_headers()
        try:
            if not slow:
                self.wfile.write(body[:len(body) // 2])
                self.wfile.flush()
                self.close_connection = True
                return
            for at in range(0, len(body), 1024):
                self.wfile.write(body[at:at + 1024])
                self.wfile.flush()
                time.sleep(0.05)
        except (BrokenPipeError, ConnectionResetError):
            pass

    def log_message(self, format, *args):
        sys.stderr.write((format % args) + '\n')
        sys.stderr.flush()


def main():
    folder = sys.argv[1]
    server = http.server.ThreadingHTTPServer(('127.0.0.1', 0), functools.partial(handler, directory=folder))
    print(server.server_address[1], flush=True)
    server.serve_forever()


main()
