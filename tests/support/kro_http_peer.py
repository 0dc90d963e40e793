#!/usr/bin/env python3
# The HTTP peer of the tests: Python's http.server serving one folder on
# 127.0.0.1, on a free port that it prints as its first line. Every request
# is logged to standard error as the server logs it ('"GET /v.txt HTTP/1.0"
# 200 -'). Two kinds of path are answered specially:
#   /status/CODE           that status, with a short body
#   /delay/MS/REST         /REST after a pause of MS milliseconds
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
        try:
            super().do_GET()
        except (BrokenPipeError, ConnectionResetError):
            pass  # a client that read what it wanted and hung up

    def log_message(self, format, *args):
        sys.stderr.write((format % args) + '\n')
        sys.stderr.flush()


def main():
    folder = sys.argv[1]
    server = http.server.ThreadingHTTPServer(('127.0.0.1', 0), functools.partial(handler, directory=folder))
    print(server.server_address[1], flush=True)
    server.serve_forever()


main()
