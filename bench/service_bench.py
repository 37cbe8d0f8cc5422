#!/usr/bin/env python3
"""Service benchmark: requests per second of securemaild for userLogin and the
lock list at 64 concurrent keep-alive TLS connections, against nginx serving
the same reply bytes as a static JSON file over TLS, in the same run.

Starts its own securemaild (throw-away CA, SQLite, trust in the first
enrollment), enrolls one user through `mailctl service enroll`, locks some
mail ids, then runs wrk against

  userLogin   /MailServer/userLogin.action?userMail=U&userPhone=&userDeviceId=&deviceType=2
  lock list   /MailServer/lockMailManager.action?op=list&userMail=U

with the user's Bearer token, and against nginx (its own config in the work
folder, TLS with the same certificate) serving each reply as a file. Each
round measures both; --repeat shows the noise, the summary gives medians
and the range. It prints requests/s, ours/nginx per path (target 0.5 or
better) and the service's peak memory (VmHWM).

Each round also measures both paths through HAProxy (TCP passthrough with a
PROXY v2 header, the deploy/haproxy.cfg.in configuration) in front of three
more securemaild instances sharing the one SQLite store, against the same
nginx (--no-haproxy leaves that row out).

Without --build it configures and builds a Release securemaild and mailctl in
build-bench/ of the source tree first. wrk and nginx are installed with
apt-get when missing.

    bench/service_bench.py [--build BUILD_DIR] [--repeat 3] [--duration 10] [--connections 64] [--no-haproxy] [--keep]
"""

import argparse
import json
import os
import pathlib
import re
import shutil
import socket
import ssl
import statistics
import subprocess
import sys
import tempfile
import time
import urllib.parse
import urllib.request

HERE = pathlib.Path(__file__).resolve().parent
ROOT = HERE.parent
USER = "bench@test.local"
LOCKED = [f"2024010112000{i:04d}" for i in range(20)]


def release_build(targets=("securemaild", "mailctl")):
    build = ROOT / "build-bench"
    subprocess.run(["cmake", "-S", str(ROOT), "-B", str(build), "-G", "Ninja", "-DCMAKE_BUILD_TYPE=Release"],
                   check=True, stdout=subprocess.DEVNULL)
    subprocess.run(["cmake", "--build", str(build), "-j2", "--target", *targets], check=True)
    return build


def ensure_tools():
    missing = [p for p, tool in (("wrk", "wrk"), ("nginx", "nginx")) if shutil.which(tool) is None
               and not os.path.exists(f"/usr/sbin/{tool}")]
    if not missing:
        return
    sudo = [] if os.geteuid() == 0 else ["sudo"]
    env = dict(os.environ, DEBIAN_FRONTEND="noninteractive")
    subprocess.run(sudo + ["apt-get", "update", "-qq"], check=True, env=env)
    subprocess.run(sudo + ["apt-get", "install", "-y", "-qq", "--no-install-recommends"] + missing, check=True, env=env)


def nginx_binary():
    return shutil.which("nginx") or "/usr/sbin/nginx"


def make_certificates(work):
    run = lambda *a: subprocess.run(list(a), cwd=work, check=True, stdout=subprocess.DEVNULL,
                                    stderr=subprocess.DEVNULL)
    (work / "ext.cnf").write_text("[server]\nsubjectAltName = DNS:localhost, IP:127.0.0.1\n"
                                  "extendedKeyUsage = serverAuth\nbasicConstraints = CA:FALSE\n")
    run("openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "2", "-sha256",
        "-subj", "/CN=service bench CA", "-keyout", "ca.key", "-out", "ca.pem")
    run("openssl", "req", "-new", "-newkey", "rsa:2048", "-nodes", "-sha256", "-subj", "/CN=localhost",
        "-keyout", "server.key", "-out", "server.csr")
    run("openssl", "x509", "-req", "-in", "server.csr", "-CA", "ca.pem", "-CAkey", "ca.key", "-CAcreateserial",
        "-days", "2", "-sha256", "-extfile", "ext.cnf", "-extensions", "server", "-out", "server.pem")
    os.chmod(work / "server.key", 0o600)


def start_service(securemaild, work, name="securemaild", listen="127.0.0.1:0", extra=""):
    ini = work / f"{name}.ini"
    ini.write_text(f"""[Server]
Listen="{listen}"
{extra}Certificate="{work / 'server.pem'}"
PrivateKey="{work / 'server.key'}"
[Store]
Url="sqlite:{work / 'store.sqlite'}"
[Keys]
MasterKeyFile="{work / 'master.key'}"
[Quotas]
RequestsPerMinute=0
[Development]
TrustFirstEnrollment=true
""")
    return launch_service(securemaild, work, ini, "service_bench", log_name=f"{name}.log")


def launch_service(securemaild, work, ini, who, env=None, log_name="securemaild.log"):
    """Starts securemaild on INI; returns the process and the port it listens on."""
    log_path = work / log_name
    log = open(log_path, "wb")
    proc = subprocess.Popen([str(securemaild), "--config", str(ini)], stdout=log, stderr=subprocess.STDOUT,
                            stdin=subprocess.DEVNULL, env=env)
    deadline = time.monotonic() + 30
    while time.monotonic() < deadline:
        m = re.search(rb"listening on 127\.0\.0\.1:(\d+)", log_path.read_bytes())
        if m:
            return proc, int(m.group(1))
        if proc.poll() is not None:
            break
        time.sleep(0.1)
    proc.kill()
    sys.exit(f"{who}: securemaild did not start:\n" + log_path.read_text(errors="replace")[-2000:])


def start_haproxy(securemaild, work, context):
    """Three more instances on the same store behind HAProxy, configured as
    deploy/haproxy.cfg.in has it; returns the processes and HAProxy's port."""
    cluster = work / "cluster"
    (cluster / "tls").mkdir(parents=True)
    shutil.copy(work / "ca.pem", cluster / "tls" / "ca.pem")
    procs = []
    servers = []
    for i in range(1, 4):
        proc, port = start_service(securemaild, work, name=f"instance{i}",
                                   extra='TrustedProxies="127.0.0.1"\n')
        procs.append(proc)
        servers.append(f"    server svc{i} 127.0.0.1:{port}")
    front = free_port()
    text = (ROOT / "deploy" / "haproxy.cfg.in").read_text()
    for key, value in {"DIR": str(cluster), "HTTPS_PORT": str(front), "PG_PORT": str(free_port()),
                       "SERVICE_SERVERS": "\n".join(servers), "PG_SERVERS": ""}.items():
        text = text.replace(f"@{key}@", value)
    # Its log would only measure the terminal.
    text = text.replace("    log stdout format raw local0 info\n", "")
    (cluster / "haproxy.cfg").write_text(text)
    haproxy = shutil.which("haproxy") or "/usr/sbin/haproxy"
    procs.append(subprocess.Popen([haproxy, "-db", "-f", str(cluster / "haproxy.cfg")],
                                  stdout=subprocess.DEVNULL, stderr=open(cluster / "haproxy.log", "wb")))
    # Up once the health checks have found every instance ready.
    deadline = time.monotonic() + 30
    while time.monotonic() < deadline:
        try:
            replies = [fetch(f"https://127.0.0.1:{front}/readyz", "", context) for _ in range(6)]
            if all(b"ready" in r for r in replies):
                time.sleep(1.5)
                return procs, front
        except OSError:
            pass
        if procs[-1].poll() is not None:
            break
        time.sleep(0.3)
    for proc in procs:
        proc.kill()
    sys.exit("service_bench: HAProxy in front of three instances did not come up:\n"
             + (cluster / "haproxy.log").read_text(errors="replace")[-2000:])


def enroll(mailctl, work, base_url):
    """The user's token, through the client's own enrollment."""
    profile = work / "profile"
    profile.mkdir()
    env = dict(os.environ, MAILCLIENT_HOME=str(profile))
    env.pop("MAILCLIENT_DEBUG", None)
    run = lambda args, data=None: subprocess.run([str(mailctl)] + args, env=env, input=data, check=True,
                                                 stdout=subprocess.DEVNULL)
    run(["account", "add", USER, "--pop", "127.0.0.1", "--smtp", "127.0.0.1", "--no-login-test"], b"pw\n")
    run(["config", "set", "SecureService/BaseUrl", base_url])
    run(["config", "set", "Security/ExtraCaFile", str(work / "ca.pem")])
    run(["service", "enroll", USER], b"")
    return (profile / "Accounts" / USER / "ServiceToken").read_text().strip()


def fetch(url, token, context):
    request = urllib.request.Request(url, headers={"Authorization": "Bearer " + token})
    with urllib.request.urlopen(request, context=context, timeout=30) as reply:
        return reply.read()


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def start_nginx(work, bodies):
    root = work / "www"
    root.mkdir()
    os.chmod(work, 0o755)
    for name, body in bodies.items():
        (root / name).write_bytes(body)
    port = free_port()
    user = "user root;\n" if os.geteuid() == 0 else ""
    conf = work / "nginx.conf"
    conf.write_text(f"""{user}worker_processes auto;
pid {work / 'nginx.pid'};
error_log {work / 'nginx-error.log'} warn;
events {{ worker_connections 1024; }}
http {{
    access_log off;
    client_body_temp_path {work / 'nginx-tmp'};
    keepalive_requests 1000000;
    server {{
        listen 127.0.0.1:{port} ssl;
        ssl_certificate {work / 'server.pem'};
        ssl_certificate_key {work / 'server.key'};
        ssl_protocols TLSv1.2 TLSv1.3;
        root {root};
        location / {{ default_type application/json; }}
    }}
}}
""")
    proc = subprocess.Popen([nginx_binary(), "-p", str(work), "-c", str(conf), "-g", "daemon off;"],
                            stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    deadline = time.monotonic() + 15
    while time.monotonic() < deadline:
        try:
            socket.create_connection(("127.0.0.1", port), timeout=1).close()
            return proc, port
        except OSError:
            if proc.poll() is not None:
                break
            time.sleep(0.1)
    proc.kill()
    sys.exit("service_bench: nginx did not start:\n" + proc.stderr.read().decode(errors="replace"))


def wrk(url, token, args):
    cmd = ["wrk", f"-t{args.threads}", f"-c{args.connections}", f"-d{args.duration}s", "--timeout", "10s", url]
    if token:
        cmd[1:1] = ["-H", "Authorization: Bearer " + token]
    out = subprocess.run(cmd, check=True, capture_output=True, text=True).stdout
    rate = float(re.search(r"Requests/sec:\s+([\d.]+)", out).group(1))
    bad = re.search(r"Non-2xx or 3xx responses:\s+(\d+)", out)
    errors = re.search(r"Socket errors:.*", out)
    if bad or errors:
        print(f"  wrk {url}: {bad.group(0) if bad else ''} {errors.group(0) if errors else ''}", flush=True)
    return rate


def peak_memory_kib(pid):
    for line in pathlib.Path(f"/proc/{pid}/status").read_text().splitlines():
        if line.startswith("VmHWM:"):
            return int(line.split()[1])
    return 0


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--build", help="build folder holding service/securemaild and cli/mailctl "
                                        "(default: a Release build made in build-bench/)")
    parser.add_argument("--repeat", type=int, default=3, help="rounds")
    parser.add_argument("--duration", type=int, default=10, help="seconds per wrk run")
    parser.add_argument("--connections", type=int, default=64)
    parser.add_argument("--threads", type=int, default=2, help="wrk threads")
    parser.add_argument("--keep", action="store_true", help="keep the work folder")
    parser.add_argument("--no-haproxy", action="store_true",
                        help="leave out the row through HAProxy in front of three instances")
    args = parser.parse_args()
    build = pathlib.Path(args.build or release_build()).resolve()
    securemaild = build / "service" / "securemaild"
    mailctl = build / "cli" / "mailctl"
    for binary in (securemaild, mailctl):
        if not binary.exists():
            sys.exit(f"service_bench: {binary} not found")
    ensure_tools()

    work = pathlib.Path(tempfile.mkdtemp(prefix="service-bench-"))
    service = nginx = None
    cluster = []
    try:
        make_certificates(work)
        service, port = start_service(securemaild, work)
        base = f"https://127.0.0.1:{port}"
        token = enroll(mailctl, work, base)
        context = ssl.create_default_context(cafile=str(work / "ca.pem"))
        user = urllib.parse.quote(USER, safe="")
        lock = fetch(f"{base}/MailServer/lockMailManager.action?op=lockMail&userMail={user}&mailId="
                     + ",".join(LOCKED), token, context)
        if json.loads(lock).get("isSuccess") is not False:
            sys.exit(f"service_bench: locking mails was refused: {lock[:300]!r}")
        paths = {
            "userLogin": f"/MailServer/userLogin.action?userMail={user}&userPhone=&userDeviceId=&deviceType=2",
            "lock list": f"/MailServer/lockMailManager.action?op=list&userMail={user}",
        }
        # nginx serves the very bytes ours answers with.
        bodies = {}
        files = {}
        for i, (name, path) in enumerate(paths.items()):
            body = fetch(base + path, token, context)
            if json.loads(body).get("isSuccess") is not False:
                sys.exit(f"service_bench: {name} was refused: {body[:300]!r}")
            files[name] = f"reply{i}.json"
            bodies[files[name]] = body
        nginx, nginx_port = start_nginx(work, bodies)
        nginx_base = f"https://127.0.0.1:{nginx_port}"
        fetch(f"{nginx_base}/{files['userLogin']}", "", context)
        fronts = {"one instance": base}
        if not args.no_haproxy:
            cluster, haproxy_port = start_haproxy(securemaild, work, context)
            fronts["HAProxy, 3 instances"] = f"https://127.0.0.1:{haproxy_port}"
            for name, path in paths.items():
                if fetch(fronts["HAProxy, 3 instances"] + path, token, context) != bodies[files[name]]:
                    sys.exit(f"service_bench: {name} through HAProxy answers otherwise")

        results = []
        for round_no in range(1, args.repeat + 1):
            for name, path in paths.items():
                theirs = wrk(f"{nginx_base}/{files[name]}", "", args)
                for front, url in fronts.items():
                    ours = wrk(url + path, token, args)
                    results.append((round_no, name, front, ours, theirs))
                    print(f"round {round_no} {name:10} {front:21} ours {ours:9.0f}/s  nginx {theirs:9.0f}/s  "
                          f"ours/nginx {ours / theirs:.3f}", flush=True)
        hwm = peak_memory_kib(service.pid)

        print(f"\n{args.connections} keep-alive TLS connections, wrk -t{args.threads} -d{args.duration}s, "
              f"{args.repeat} rounds, {os.cpu_count()} cores; median (range)")
        print(f"{'path':10} {'front':21} {'ours req/s':>11} {'nginx req/s':>12} {'ours/nginx':>11}  (range)"
              f"        target 0.5")
        for name in paths:
            for front in fronts:
                rows = [r for r in results if r[1] == name and r[2] == front]
                ratios = [r[3] / r[4] for r in rows]
                print(f"{name:10} {front:21} {statistics.median(r[3] for r in rows):11.0f} "
                      f"{statistics.median(r[4] for r in rows):12.0f} {statistics.median(ratios):11.3f}  "
                      f"({min(ratios):.3f}..{max(ratios):.3f})")
        print(f"securemaild peak memory (VmHWM): {hwm / 1024:.1f} MiB; reply sizes: "
              + ", ".join(f"{n} {len(bodies[files[n]])} B" for n in paths))
    finally:
        for proc in [nginx, service] + cluster:
            if proc and proc.poll() is None:
                proc.terminate()
                try:
                    proc.wait(10)
                except subprocess.TimeoutExpired:
                    proc.kill()
        if args.keep:
            print(f"work folder kept: {work}")
        else:
            shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
