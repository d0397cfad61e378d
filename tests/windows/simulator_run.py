#!/usr/bin/env python3
"""The Windows runner, under Wine, against the Linux exchange simulator.

    simulator_run.py EXCHANGE_SIM ZEMRAK_CLI_EXE WORK_DIR

Starts exchange-sim, captures its session with `zemrak-cli.exe capture`,
then runs 3 cycles with `zemrak-cli.exe run` through the simulator's CA file
and checks: exit 0, STOPPED_SUCCESS 3/3, no open order and less than one
token left, the run's own result within 0.02 USDT of the wallet's change.
While that run holds its token, a second copy of the same token must be
refused (exit 2, the lock). Then the same through an HTTP proxy (tinyproxy).
Exits 0 when every check passed; prints what failed otherwise.
"""
import json
import os
import re
import signal
import socket
import ssl
import subprocess
import sys
import time
import urllib.request
from decimal import Decimal
from pathlib import Path

TOKEN = "ALPHA_101"
SYMBOL = "ZETA"
TOTP_SECRET = "JBSWY3DPEHPK3PXPJBSWY3DP"
failures = []


def check(condition, what, detail=""):
    print(("ok   " if condition else "FAIL ") + what, flush=True)
    if not condition:
        failures.append(what)
        if detail:
            print(detail, flush=True)


def free_port():
    with socket.socket() as probe:
        probe.bind(("127.0.0.1", 0))
        return probe.getsockname()[1]


def wait_for_port(port, seconds=10):
    end = time.monotonic() + seconds
    while time.monotonic() < end:
        with socket.socket() as probe:
            if probe.connect_ex(("127.0.0.1", port)) == 0:
                return True
        time.sleep(0.05)
    return False


class Simulator:
    def __init__(self, binary, work):
        self.work = work
        self.home = work / "home"
        self.home.mkdir(parents=True, exist_ok=True)
        self.out = open(work / "sim.out", "w+")
        self.process = subprocess.Popen(
            [binary, "--work-dir", str(work / "sim"), "--write-settings", str(self.home / "zemrak_settings.json"),
             "--seed", "3", "--trades-per-second", "20", "--volatility", "0.0002", "--log-level", "warning"],
            stdout=self.out, stderr=open(work / "sim.err", "w"))
        for _ in range(400):
            text = (work / "sim.out").read_text()
            if "\nready\n" in text:
                break
            time.sleep(0.025)
        else:
            self.stop()
            sys.exit("exchange-sim did not start:\n" + (work / "sim.err").read_text())
        self.settings = dict(line.split("=", 1) for line in text.splitlines() if "=" in line)
        self.context = ssl.create_default_context(cafile=self.settings["ca_file"])

    def call(self, path, body=None):
        request = urllib.request.Request(self.settings["control_url"] + path,
                                         data=None if body is None else json.dumps(body).encode(),
                                         method="GET" if body is None else "POST")
        with urllib.request.urlopen(request, context=self.context, timeout=10) as answer:
            return json.loads(answer.read() or b"{}")

    def state(self):
        return self.call("/state")

    def usdt(self):
        return Decimal(self.state()["usdt"]["free"])

    def ports(self):
        return sorted({int(self.settings[key].rsplit(":", 1)[1])
                       for key in ("web_host", "stream_host", "token_list_host", "ip_echo_host")})

    def stop(self):
        if self.process.poll() is None:
            self.process.send_signal(signal.SIGTERM)
            self.process.wait(timeout=20)


class Runner:
    """zemrak-cli.exe under Wine, on the simulator's app folder."""

    def __init__(self, exe, home, wine_env):
        self.exe = exe
        self.env = dict(wine_env, ZEMRAK_HOME=str(home), ZEMRAK_TOTP_SECRET=TOTP_SECRET)

    def start(self, *arguments, stdin=None):
        return subprocess.Popen(["wine", str(self.exe), *arguments], env=self.env, stdin=subprocess.PIPE,
                                stdout=subprocess.PIPE, stderr=subprocess.PIPE)

    def run(self, *arguments, stdin=b"", timeout=600):
        process = self.start(*arguments)
        out, err = process.communicate(stdin, timeout=timeout)
        return process.returncode, out.decode("utf-8", "replace"), err.decode("utf-8", "replace")


def run_three_cycles(simulator, runner, label, second_copy, proxy_line):
    before = simulator.usdt()
    run = runner.start("run", "--base-asset", TOKEN, "--symbol", SYMBOL, "--cycles", "3", "--amount", "10",
                       "--delay", "1")
    if second_copy:
        # The first copy holds the token once it names its proxy.
        time.sleep(1)
        deadline = time.monotonic() + 120
        lock = simulator.home / f"run_{TOKEN}.lock"
        while not lock.exists() and time.monotonic() < deadline and run.poll() is None:
            time.sleep(0.1)
        time.sleep(2)
        code, out, err = runner.run("run", "--base-asset", TOKEN, "--symbol", SYMBOL, "--cycles", "1",
                                    "--amount", "10")
        check(code == 2 and "已有另一个副本在运行" in out, f"{label}: a second copy of {TOKEN} is refused (exit 2)",
              f"exit {code}\n{out}\n{err}")
    out, err = run.communicate(timeout=600)
    out, err = out.decode("utf-8", "replace"), err.decode("utf-8", "replace")
    detail = f"exit {run.returncode}\n{out}\n{err[-3000:]}"
    check(run.returncode == 0, f"{label}: the run exits 0", detail)
    check(proxy_line in out, f"{label}: the run says \"{proxy_line}\"", detail)
    check("最终状态: STOPPED_SUCCESS" in out, f"{label}: STOPPED_SUCCESS", detail)
    check("完成轮次: 3/3" in out, f"{label}: 3/3 cycles", detail)
    state = simulator.state()
    check(not state["open_orders"], f"{label}: no order left open", json.dumps(state["open_orders"]))
    tokens = Decimal(state["tokens"].get(TOKEN, {}).get("amount", "0"))
    check(tokens < 1, f"{label}: less than one token left ({tokens})")
    own = re.search(r"📊 本次运行成交盈亏: (\S+) USDT", out)
    check(own is not None, f"{label}: the run tells its own result", detail)
    if own:
        change = simulator.usdt() - before
        difference = abs(Decimal(own.group(1)) - change)
        check(difference <= Decimal("0.02"),
              f"{label}: own result {own.group(1)} within 0.02 of the wallet's change {change}")


def main():
    sim_binary, exe, work = sys.argv[1], Path(sys.argv[2]).resolve(), Path(sys.argv[3]).resolve()
    work.mkdir(parents=True, exist_ok=True)
    wine_env = dict(os.environ, WINEDEBUG="-all", WINEDLLOVERRIDES="mscoree,mshtml=")
    simulator = None
    proxy = None
    try:
        simulator = Simulator(sim_binary, work)
        runner = Runner(exe, simulator.home, wine_env)
        session = (work / "sim" / "session.txt").read_bytes()

        code, out, err = runner.run("capture", stdin=session)
        check(code == 0, "capture: the session is proven and saved", f"exit {code}\n{out}\n{err}")
        check((simulator.home / "config.json").is_file(), "capture: config.json written")
        run_three_cycles(simulator, runner, "direct", second_copy=True, proxy_line="🌐 代理: 不使用（直连）")

        port = free_port()
        config = work / "tinyproxy.conf"
        proxy_log = work / "tinyproxy.log"
        config.write_text(f"Port {port}\nListen 127.0.0.1\nTimeout 30\nMaxClients 50\nAllow 127.0.0.1\n" +
                          "".join(f"ConnectPort {p}\n" for p in simulator.ports()) +
                          f"LogFile \"{proxy_log}\"\nLogLevel Info\n")
        proxy = subprocess.Popen(["tinyproxy", "-d", "-c", str(config)], stdout=subprocess.DEVNULL,
                                 stderr=subprocess.DEVNULL)
        check(wait_for_port(port), "tinyproxy listens")
        code, out, err = runner.run("capture", "--proxy-type", "http", "--proxy-string", f"127.0.0.1:{port}",
                                    stdin=session)
        check(code == 0, "capture through the HTTP proxy", f"exit {code}\n{out}\n{err}")
        logged_before_the_run = proxy_log.stat().st_size if proxy_log.exists() else 0
        run_three_cycles(simulator, runner, "HTTP proxy", second_copy=False,
                         proxy_line=f"🌐 代理: HTTP 127.0.0.1:{port}")
        # The run's web calls and streams both went through the proxy.
        tunnels = proxy_log.read_text(errors="replace")[logged_before_the_run:] if proxy_log.exists() else ""
        for key in ("web_host", "stream_host"):
            check(f"CONNECT {simulator.settings[key]} " in tunnels, f"HTTP proxy: tunnels to {key} in its log")
    finally:
        if proxy:
            proxy.terminate()
            proxy.wait()
        if simulator:
            simulator.stop()
    print(f"windows simulator run: {len(failures)} failed" if failures else "windows simulator run: all passed")
    return 1 if failures else 0


sys.exit(main())
