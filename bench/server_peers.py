#!/usr/bin/env python3
"""The web server beside nginx and lighttpd on loopback, under wrk.

Serves the same small files (128 B, 1 KiB, 4 KiB, 64 KiB) from corvane-serve (through the
test plug-in's "Test-Sized" type, whose bodies these files copy, or with --handler file
the files themselves through "Std-File"), from nginx (one worker process) and from
lighttpd (one process), every one with its access log on. wrk runs at
1, 8, 64 and 256 connections with and without keep-alive; our server runs once with its
default worker settings and once with spawnMinWorkers = spawnMaxWorkers = the number of
connections. Prints requests/s, p99 latency, timeouts, non-2xx answers and the ratio to
nginx per row. Not run by CI.

    scripts/install-deps.sh --bench
    cmake --build build -j4
    bench/server_peers.py [--build build] [--seconds 5]
"""
import argparse
import os
import re
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import time

SIZES = [128, 1024, 4096, 65536]
CONNECTIONS = [1, 8, 64, 256]
LINE = b"0123456789 abcdefghijklmnopqrstuvwxyz ABCDEFGHIJKLMNOPQRSTUVWXYZ\n"


def sized_body(length):
    return (LINE * (length // len(LINE) + 1))[:length]


def free_port():
    with socket.socket() as probe:
        probe.bind(("127.0.0.1", 0))
        return probe.getsockname()[1]


def wait_for_port(port, process, limit=10.0):
    deadline = time.time() + limit
    while time.time() < deadline:
        if process.poll() is not None:
            raise RuntimeError("server ended at start")
        try:
            with socket.create_connection(("127.0.0.1", port), timeout=0.2):
                return
        except OSError:
            time.sleep(0.05)
    raise RuntimeError("server did not listen on %d" % port)


def stop(process):
    process.send_signal(signal.SIGTERM)
    try:
        process.wait(timeout=10)
    except subprocess.TimeoutExpired:
        process.kill()
        process.wait()


class Ours:
    name = "corvane"

    def __init__(self, build, work, workers, handler="sized"):
        self.build, self.work, self.workers, self.handler = build, work, workers, handler

    def start(self, port):
        spawn = ""
        if self.workers:
            spawn = "spawnMinWorkers = %d; spawnMaxWorkers = %d;\n" % (self.workers, self.workers)
        handler = 'handler = { type = "Test-Sized"; };'
        if self.handler == "file":
            handler = 'handler = { type = "Std-File"; config = { root = "%s"; }; };' % (
                os.path.join(self.work, "files"))
        config = os.path.join(self.work, "corvane.dl")
        with open(config, "w") as out:
            out.write('listenAddress = "127.0.0.1";\n'
                      'handlerPath = "%s";\nhandler = "wbs_test_complete";\n'
                      'accessLogFile = "%s";\n%s'
                      'host = { hostname = "localhost:%d"; %s };\n'
                      % (os.path.join(self.build, "tests", "plugins"),
                         os.path.join(self.work, "corvane-access.log"), spawn, port, handler))
        return subprocess.Popen([os.path.join(self.build, "app", "corvane-serve"), config],
                                stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)

    def path(self, size):
        return "/%d.html" % size if self.handler == "file" else "/size/%d" % size


class Nginx:
    name = "nginx"

    def __init__(self, work):
        self.work = work

    def start(self, port):
        config = os.path.join(self.work, "nginx.conf")
        with open(config, "w") as out:
            out.write("worker_processes 1;\ndaemon off;\npid %s/nginx.pid;\n"
                      "error_log %s/nginx-error.log;\n"
                      "events { worker_connections 4096; }\n"
                      "http { access_log %s/nginx-access.log; keepalive_requests 100000;\n"
                      "  sendfile on; tcp_nodelay on; etag on;\n"
                      "  client_body_temp_path %s; proxy_temp_path %s; fastcgi_temp_path %s;\n"
                      "  uwsgi_temp_path %s; scgi_temp_path %s;\n"
                      "  server { listen 127.0.0.1:%d; root %s/files; } }\n"
                      % ((self.work,) * 8 + (port, self.work)))
        return subprocess.Popen(["nginx", "-c", config, "-p", self.work],
                                stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)

    @staticmethod
    def path(size):
        return "/%d.html" % size


class Lighttpd:
    name = "lighttpd"

    def __init__(self, work):
        self.work = work

    def start(self, port):
        config = os.path.join(self.work, "lighttpd.conf")
        with open(config, "w") as out:
            out.write('server.modules = ( "mod_accesslog" )\n'
                      'server.bind = "127.0.0.1"\nserver.port = %d\n'
                      'server.document-root = "%s/files"\n'
                      'accesslog.filename = "%s/lighttpd-access.log"\n'
                      'server.errorlog = "%s/lighttpd-error.log"\n'
                      'server.max-keep-alive-requests = 100000\n'
                      'server.max-fds = 4096\n'
                      'mimetype.assign = ( ".html" => "text/html" )\n'
                      % (port, self.work, self.work, self.work))
        return subprocess.Popen(["lighttpd", "-D", "-f", config],
                                stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)

    @staticmethod
    def path(size):
        return "/%d.html" % size


def wrk(url, connections, keep_alive, seconds):
    header = "Connection: keep-alive" if keep_alive else "Connection: close"
    threads = min(4, connections)
    output = subprocess.run(["wrk", "-t%d" % threads, "-c%d" % connections, "-d%ds" % seconds,
                             "--latency", "--timeout", "2s", "-H", header, url],
                            capture_output=True, text=True).stdout
    rate = re.search(r"Requests/sec:\s+([\d.]+)", output)
    p99 = re.search(r"^\s+99%\s+(\S+)", output, re.M)
    timeouts = re.search(r"timeout (\d+)", output)
    errors = re.search(r"Socket errors: connect (\d+), read (\d+), write (\d+)", output)
    non2xx = re.search(r"Non-2xx or 3xx responses: (\d+)", output)
    return {
        "rate": float(rate.group(1)) if rate else 0.0,
        "p99": p99.group(1) if p99 else "-",
        "timeouts": int(timeouts.group(1)) if timeouts else 0,
        "errors": sum(int(n) for n in errors.groups()) if errors else 0,
        "non2xx": int(non2xx.group(1)) if non2xx else 0,
    }


def measure(server, sizes, connections, keep_alive, seconds):
    port = free_port()
    process = server.start(port)
    try:
        wait_for_port(port, process)
        return {size: wrk("http://127.0.0.1:%d%s" % (port, server.path(size)), connections,
                          keep_alive, seconds) for size in sizes}
    finally:
        stop(process)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--build", default="build")
    parser.add_argument("--seconds", type=int, default=5)
    parser.add_argument("--handler", choices=("sized", "file"), default="sized",
                        help='our bodies from the test plug-in, or the files through "Std-File"')
    args = parser.parse_args()
    for tool in ("wrk", "nginx", "lighttpd"):
        if shutil.which(tool) is None:
            sys.exit("missing %s: run scripts/install-deps.sh --bench" % tool)
    build = os.path.abspath(args.build)
    work = tempfile.mkdtemp(prefix="server-peers-")
    os.chmod(work, 0o755)
    os.makedirs(os.path.join(work, "files"))
    for size in SIZES:
        with open(os.path.join(work, "files", "%d.html" % size), "wb") as out:
            out.write(sized_body(size))

    print("%-18s %6s %5s %3s %10s %9s %8s %7s %7s %6s" %
          ("server", "size", "conns", "ka", "req/s", "p99", "timeouts", "errors", "non2xx", "ratio"))
    for connections in CONNECTIONS:
        for keep_alive in (True, False):
            rows = [("nginx", Nginx(work)), ("lighttpd", Lighttpd(work)),
                    ("corvane default", Ours(build, work, 0, args.handler)),
                    ("corvane %d workers" % connections, Ours(build, work, connections, args.handler))]
            baseline = None
            for label, server in rows:
                figures = measure(server, SIZES, connections, keep_alive, args.seconds)
                if baseline is None:
                    baseline = figures
                for size in SIZES:
                    row = figures[size]
                    ratio = row["rate"] / baseline[size]["rate"] if baseline[size]["rate"] else 0.0
                    print("%-18s %6d %5d %3s %10.0f %9s %8d %7d %7d %6.2f" %
                          (label, size, connections, "yes" if keep_alive else "no", row["rate"],
                           row["p99"], row["timeouts"], row["errors"], row["non2xx"], ratio))
                    sys.stdout.flush()
    shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
