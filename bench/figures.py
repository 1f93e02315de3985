#!/usr/bin/env python3
"""Whole-process figures for scripts/bench: each beside its reference measured in the same run,
and the goal. Never run in CI; nothing here is a test."""
import os
import shutil
import socket
import statistics
import subprocess
import sys
import tempfile
import time
import tty

BIN = sys.argv[1]
# An older build to compare with may lack zsend --fossil: give "nofossil" after the folder;
# "noisy" [PAIRS] after it gives only the noisy line's row.
FOSSIL = "nofossil" not in sys.argv[2:]
WORK = tempfile.mkdtemp(prefix="drovan-bench-")
MIB = 1 << 20
rows = []


def row(figure, ours, reference, goal, how):
    rows.append((figure, ours, reference, goal, how))


def make_file(name, size):
    path = os.path.join(WORK, name)
    with open(path, "wb") as f:
        f.write(os.urandom(size))
    return path


def tcp_pair():
    listener = socket.socket()
    listener.bind(("127.0.0.1", 0))
    listener.listen(1)
    a = socket.create_connection(listener.getsockname())
    b, _ = listener.accept()
    listener.close()
    for s in (a, b):
        s.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
    return a.detach(), b.detach()


def pty_pair():
    master, slave = os.openpty()
    tty.setraw(master)
    tty.setraw(slave)
    return master, slave


def send(sender, path, link, wrapper=(), rz_options=()):
    """One sender to rz on a fresh link; wall seconds, the sender's CPU seconds, and whether
    rz got the file byte for byte."""
    recv = os.path.join(WORK, "recv")
    shutil.rmtree(recv, ignore_errors=True)
    os.makedirs(recv)
    ours, theirs = tcp_pair() if link == "tcp" else pty_pair()
    rz = subprocess.Popen(["rz", "-y"] + list(rz_options), stdin=theirs, stdout=theirs,
                          stderr=subprocess.DEVNULL, cwd=recv)
    env = dict(os.environ, DROVAN_COM1="stdio", DROVAN_CONSOLE="none")
    start = time.monotonic()
    tx = subprocess.Popen(list(wrapper) + sender + [path], stdin=ours, stdout=ours,
                          stderr=subprocess.DEVNULL, env=env)
    os.close(ours)
    os.close(theirs)
    _, _, usage = os.wait4(tx.pid, 0)
    seconds = time.monotonic() - start
    rz.wait()
    got = os.path.join(recv, os.path.basename(path))
    same = os.path.exists(got) and open(got, "rb").read() == open(path, "rb").read()
    return seconds, usage.ru_utime + usage.ru_stime, same


class PacingRelay:
    """A line paced as the door paces its own (a token bucket of bits_per_second / 10 bytes a
    second with 20 ms of burst): what the sender writes reaches the receiver no faster, and the
    receiver's answers go back unpaced. For senders that cannot pace themselves (sz)."""

    def __init__(self, bits_per_second):
        import threading
        self.rate = bits_per_second / 10
        self.burst = max(1.0, self.rate / 50)
        self.sender_end, self._from_sender = socket.socketpair()
        self.receiver_end, self._to_receiver = socket.socketpair()
        self._threads = [threading.Thread(target=self._paced, daemon=True),
                         threading.Thread(target=self._answers, daemon=True)]
        for t in self._threads:
            t.start()

    def _paced(self):
        tokens, last = self.burst, time.monotonic()
        while True:
            now = time.monotonic()
            tokens = min(self.burst, tokens + (now - last) * self.rate)
            last = now
            if tokens < 1:
                time.sleep((1 - tokens) / self.rate)
                continue
            try:
                data = self._from_sender.recv(int(tokens))
            except OSError:
                data = b""
            if not data:
                break
            try:
                self._to_receiver.sendall(data)
            except OSError:
                break
            tokens -= len(data)
        try:
            self._to_receiver.shutdown(socket.SHUT_WR)
        except OSError:
            pass  # closed already: the session is over

    def _answers(self):
        while True:
            try:
                data = self._to_receiver.recv(1 << 16)
                if not data:
                    break
                self._from_sender.sendall(data)
            except OSError:
                break

    def close(self):
        for s in (self.sender_end, self.receiver_end):
            s.close()
        for t in self._threads:
            t.join(timeout=2)
        for s in (self._from_sender, self._to_receiver):
            s.close()


def paced_send(sender, path, bits_per_second, own_pacing):
    """One sender to rz over a line paced at bits_per_second: the sender's own paced line
    (fd:N,pace) or the pacing relay. Seconds from the sender's start to its exit, its CPU
    seconds, whether rz got the file byte for byte, and the sender's wake-ups (voluntary
    context switches)."""
    recv = os.path.join(WORK, "recv-paced")
    shutil.rmtree(recv, ignore_errors=True)
    os.makedirs(recv)
    if own_pacing:
        ours, theirs = socket.socketpair()
        relay = None
    else:
        relay = PacingRelay(bits_per_second)
        ours, theirs = relay.sender_end, relay.receiver_end
    rz = subprocess.Popen(["rz", "-y"], stdin=theirs.fileno(), stdout=theirs.fileno(),
                          stderr=subprocess.DEVNULL, cwd=recv)
    com1 = f"fd:{ours.fileno()},pace" if own_pacing else "stdio"
    env = dict(os.environ, DROVAN_COM1=com1, DROVAN_CONSOLE="none")
    start = time.monotonic()
    tx = subprocess.Popen(sender + [path], stdin=ours.fileno(), stdout=ours.fileno(),
                          stderr=subprocess.DEVNULL, env=env, pass_fds=(ours.fileno(),))
    if relay is None:
        ours.close()
        theirs.close()
    _, _, usage = os.wait4(tx.pid, 0)
    seconds = time.monotonic() - start
    if relay is not None:
        relay.sender_end.shutdown(socket.SHUT_WR)
    rz.wait()
    if relay is not None:
        relay.close()
    got = os.path.join(recv, os.path.basename(path))
    same = os.path.exists(got) and open(got, "rb").read() == open(path, "rb").read()
    return seconds, usage.ru_utime + usage.ru_stime, same, usage.ru_nvcsw


def wake_floor_ms_per_mib():
    """CPU per MiB of the wake-ups alone, a 115-byte burst every 10 ms (paced_wake_bench), or
    None where the benchmark was not built."""
    bench = os.path.join(BIN, "paced_wake_bench")
    if not os.path.exists(bench):
        return None
    import json
    out = subprocess.run([bench, "--benchmark_format=json"], capture_output=True, text=True)
    try:
        us = json.loads(out.stdout)["benchmarks"][0]["cpu_time"]
    except (ValueError, KeyError, IndexError):
        return None
    return us / 1000 * MIB / 115


def text_file(name, size):
    """Plain text as a BBS's files have it: lines of words, CR LF."""
    words = (b"the door sends every file by ZMODEM to the caller who asked for it while "
             b"the sysop watches the node and the clock runs down 0123456789").split()
    out = bytearray()
    n = 0
    while len(out) < size:
        line = b" ".join(words[(n + i * 7) % len(words)] for i in range(11))
        out += line + b"\r\n"
        n += 1
    path = os.path.join(WORK, name)
    with open(path, "wb") as f:
        f.write(bytes(out[:size]))
    return path


def paced_line_figures():
    if shutil.which("rz") is None or shutil.which("sz") is None:
        row("paced 115200 bit/s line", "skipped", "lrzsz not installed", "-", "-")
        return
    bps = 115200
    size = 128 * 1024
    files = (("random", make_file("paced-random.bin", size)),
             ("text", text_file("paced-text.txt", size)))
    # The machine's speed moves between spells of a few seconds and a paced send takes about
    # twelve: three rounds of both senders and the floor, taking turns, each figure the median.
    rounds = []
    for _ in range(3):
        ours, theirs = {}, {}
        for kind, path in files:
            ours[kind] = paced_send([os.path.join(BIN, "zsend"), "--baud", str(bps)], path, bps,
                                    True)
            theirs[kind] = paced_send(["sz"], path, bps, False)
        rounds.append((ours, theirs, wake_floor_ms_per_mib()))

    def median(values):
        return sorted(values)[len(values) // 2]

    def efficiency(side, kind):
        seconds = median([r[side][kind][0] for r in rounds])
        ok = all(r[side][kind][2] for r in rounds)
        return f"{size / (seconds * bps / 10) * 100:.1f} %" + ("" if ok else " BAD")

    def cpu(side):
        return median([sum(v[1] for v in r[side].values()) * 1000 / (2 * size / MIB)
                       for r in rounds])

    def wakes(side):
        return median([sum(v[3] for v in r[side].values()) / sum(v[0] for v in r[side].values())
                       for r in rounds])

    floors = [r[2] for r in rounds if r[2] is not None]
    row("paced 115200 bit/s line, 128 KiB random / text: efficiency and CPU",
        f"{efficiency(0, 'random')} / {efficiency(0, 'text')}, "
        f"{cpu(0):.0f} ms CPU per MiB, {wakes(0):.0f} wake-ups/s",
        f"sz: {efficiency(1, 'random')} / {efficiency(1, 'text')}, {cpu(1):.0f} ms per MiB"
        + (f"; the wake-ups alone: {median(floors):.0f} ms per MiB" if floors else ""),
        "efficiency >= sz's - 1 %, CPU <= 176 ms per MiB",
        "payload / (seconds x 11520 B/s), seconds from the sender's start to its exit; zsend "
        "--baud 115200 on its own paced line (fd:N,pace), sz through a relay pacing the same "
        "way (token bucket, 20 ms burst); CPU: the sender's user + system time (wait4); "
        "wake-ups: its voluntary context switches; the wake-ups alone: paced_wake_bench, a "
        "115-byte burst every 10 ms and nothing else; medians of 3 rounds taking turns")
    # The door's own Alt-Z on a paced line, at the rate the UART is left at (9600 bit/s): a
    # hundred wake-ups a second as for zsend, each with the door's whole machine around it.
    if not os.path.isdir(os.path.join(os.path.dirname(BIN), "demo")):
        return
    door_size = 32 * 1024
    door, ok, seconds = alt_z_cpu("uart", door_size, ",pace")
    row("Alt-Z in the door on a paced 9600 bit/s line (32 KiB random to rz)",
        f"{door_size / (seconds * 960) * 100:.1f} % efficiency, {door:.0f} ms CPU per MiB "
        f"({door * door_size / MIB / seconds:.1f} ms a second)" + ("" if ok else " BAD"), "-",
        "-", "the door's time on a CPU (schedstat) from Enter at the file prompt to rz's end, "
        "sysop on a pty; efficiency: payload / (seconds x 960 B/s)")


def transfer_figures():
    if shutil.which("rz") is None or shutil.which("sz") is None:
        row("zsend -> rz", "skipped", "lrzsz not installed", "-", "-")
        return
    path = make_file("random16.bin", 16 * MIB)
    zsend = [os.path.join(BIN, "zsend")]
    senders = [("zsend", zsend), ("sz", ["sz"])]
    if FOSSIL:
        senders.append(("fossil", zsend + ["--fossil"]))
    for link, name in (("tcp", "TCP loopback, TCP_NODELAY"), ("pty", "pty")):
        # Three runs of each, taken in turn, and the fastest of each kept: a moment when the
        # machine is busy with something else then weighs on no sender alone.
        best = {}
        for _ in range(3):
            for label, sender in senders:
                result = send(sender, path, link)
                if label not in best or result[0] < best[label][0]:
                    best[label] = result
        s_ours, c_ours, ok_ours = best["zsend"]
        s_sz, c_sz, ok_sz = best["sz"]
        mbs_ours, mbs_sz = 16 * MIB / 1e6 / s_ours, 16 * MIB / 1e6 / s_sz
        row(f"zsend -> rz, {name}, 16 MiB random: throughput",
            f"{mbs_ours:.1f} MB/s ({mbs_ours / mbs_sz:.2f} of sz)" + ("" if ok_ours else " BAD"),
            f"sz: {mbs_sz:.1f} MB/s" + ("" if ok_sz else " BAD"), ">= 0.3 of sz",
            "wall time from the sender's start to its exit, the fastest of 3 runs taken in turn")
        row(f"zsend -> rz, {name}, 16 MiB random: CPU per MiB",
            f"{c_ours * 1000 / 16:.1f} ms ({c_ours / c_sz:.1f}x sz)",
            f"sz: {c_sz * 1000 / 16:.1f} ms", "<= 5x sz",
            "the sender's user + system time (wait4 rusage) in that run")
        if FOSSIL:
            s_f, c_f, ok_f = best["fossil"]
            mbs_f = 16 * MIB / 1e6 / s_f
            row(f"zsend --fossil -> rz, {name}, 16 MiB random",
                f"{mbs_f:.1f} MB/s ({mbs_f / mbs_sz:.2f} of sz), {c_f * 1000 / 16:.1f} ms CPU/MiB"
                + ("" if ok_f else " BAD"),
                f"sz: {mbs_sz:.1f} MB/s, {c_sz * 1000 / 16:.1f} ms", ">= 0.5 of sz",
                "as above, the FOSSIL driver in zsend")
    if shutil.which("valgrind") is not None:
        small = make_file("random1.bin", MIB)
        counts = {}
        senders = [("zsend", zsend), ("sz", ["sz"])]
        if FOSSIL:
            senders.append(("zsend --fossil", zsend + ["--fossil"]))
        for label, sender in senders:
            out = os.path.join(WORK, "callgrind." + label.replace(" ", ""))
            send(sender, small, "tcp",
                 ("valgrind", "--tool=callgrind", "--callgrind-out-file=" + out))
            total = 0
            for line in open(out):
                if line.startswith("summary:") or line.startswith("totals:"):
                    total = int(line.split()[1])
            counts[label] = total / MIB
        row("instructions per byte sent (1 MiB random to rz, TCP)",
            f"{counts['zsend']:.0f}", f"sz: {counts['sz']:.1f}", "<= 150",
            "valgrind --tool=callgrind, the sender's whole run / file bytes")
        if FOSSIL:
            row("the same through the FOSSIL driver (zsend --fossil)",
                f"{counts['zsend --fossil']:.0f}", f"sz: {counts['sz']:.1f}", "<= 150",
                "as above")


def noisy_line_figures(pairs_wanted=10):
    """A noisy line: rz damages what it reads, one CRC error every 3000 bytes, and asks for the
    data again from where it broke off. Pairs taken in turn: one run says little, as a damaged
    header can cost either sender its receiver's time-out, or the transfer. The ratio is taken
    in each pair whose sz run rz received; a pair whose sz run rz gave up on is counted apart."""
    if shutil.which("rz") is None or shutil.which("sz") is None:
        row("zsend -> rz --errors 3000", "skipped", "lrzsz not installed", "-", "-")
        return
    zsend = [os.path.join(BIN, "zsend")]
    noisy = make_file("noisy1.bin", MIB)
    errors = ("--errors", "3000")
    pairs = [(send(zsend, noisy, "tcp", rz_options=errors), send(["sz"], noisy, "tcp",
                                                                   rz_options=errors))
             for _ in range(pairs_wanted)]
    ours = sorted(o[0] for o, _ in pairs)
    theirs = sorted(t[0] for _, t in pairs)
    ratios = sorted(o[0] / t[0] for o, t in pairs if t[2])
    lost_ours = sum(not o[2] for o, _ in pairs)
    lost_sz = sum(not t[2] for _, t in pairs)
    mid = len(pairs) // 2
    spread = (f"{ratios[len(ratios) // 2]:.1f}x sz in the median pair, {ratios[-1]:.1f}x in the"
              f" worst of {len(ratios)}" if ratios else "no pair to compare")
    row("zsend -> rz --errors 3000, TCP, 1 MiB random",
        f"median {ours[mid]:.2f} s, slowest {ours[-1]:.2f} s; {spread}; {lost_ours} of "
        f"{len(pairs)} not received",
        f"sz: median {theirs[mid]:.2f} s, slowest {theirs[-1]:.2f} s; {lost_sz} of {len(pairs)} "
        "not received", "<= 3x sz in every pair",
        f"wall time from the sender's start to its exit, {len(pairs)} pairs in turn; rz asks again "
        "after each damaged block; pairs whose sz run rz gave up on are left out of the ratio")


def colourful_ansi(size):
    """Lines of 79 characters, each in a colour of its own: SGR codes as thick as a drawn
    screen has them."""
    out = bytearray(b"\x1b[2J")
    n = 0
    while len(out) < size:
        line = bytearray()
        for column in range(79):
            n += 1
            line += b"\x1b[%d;%dm%c" % (30 + n % 8, 40 + (n // 8) % 8, 33 + n % 90)
        out += line + b"\x1b[0m\r\n"
    return bytes(out[:size])


def start_desk(drive, console=None, line_flags="", wrapper=()):
    door_end, caller = socket.socketpair()
    env = dict(os.environ, DROVAN_DRIVE_C=drive, TIDALBBS="C:\\BBS",
               DROVAN_COM1=f"fd:{door_end.fileno()}{line_flags}", DROVAN_CONSOLE=console or "none",
               TERM="xterm-256color")
    door = subprocess.Popen(list(wrapper) + [os.path.join(BIN, "kelreq"), "-N1"], env=env,
                            pass_fds=(door_end.fileno(),), stdout=subprocess.DEVNULL,
                            stderr=subprocess.DEVNULL)
    door_end.close()
    caller.settimeout(0.1)
    return door, caller


def read_until(caller, done, limit_s):
    received = bytearray()
    deadline = time.monotonic() + limit_s
    while not done(received) and time.monotonic() < deadline:
        try:
            chunk = caller.recv(1 << 20)
            if not chunk:
                break
            received += chunk
        except socket.timeout:
            pass
    return received


def drive_copy(name, animation=True):
    demo = os.path.join(os.path.dirname(BIN), "demo")
    drive = os.path.join(WORK, name)
    shutil.copytree(demo, drive)
    if not animation:
        # Line 16 of kel_req.cfg: the desk's drawing delay in milliseconds.
        cfg = os.path.join(drive, "BBS", "kel_req.cfg")
        lines = open(cfg, "rb").read().split(b"\r\n")
        lines[15] = b"0"
        open(cfg, "wb").write(b"\r\n".join(lines))
    subprocess.run([os.path.join(BIN, "dropfile"), "set", os.path.join(drive, "BBS", "TDLDOOR.DA1"),
                    "time_left=30"], stdout=subprocess.DEVNULL, check=True)
    return drive


def at_menu(caller, limit_s=10):
    """Reads the caller's side until the desk's menu is drawn."""
    read_until(caller, lambda r: b"Quit to BBS" in r.replace(b"\x1b[0;1;36m", b"")
               .replace(b"\x1b[0;36m", b"").replace(b"\x1b[0;1;30m", b""), limit_s)


class InfoScreens:
    """A desk at its menu that shows the info screen (the big file) to the caller again and
    again, each showing timed on its own."""

    def __init__(self, drive, console=None):
        self.door, self.caller = start_desk(drive, console)
        at_menu(self.caller)
        self.keys = b"\x1b[C\r"  # Right, Enter: View infos

    def show(self, size):
        """CPU seconds the door spends from Enter on View infos to the last byte at the caller
        and 0.3 s after, timed to the nanosecond; and whether the whole file came."""
        time.sleep(0.3)
        before = cpu_seconds(self.door.pid)
        self.caller.sendall(self.keys)
        got = read_until(self.caller, lambda r: len(r) >= size, 60)
        read_until(self.caller, lambda r: False, 0.3)
        after = cpu_seconds(self.door.pid)
        # Enter leaves the screen for the menu with Quit highlighted: Left, Left, Enter next.
        self.caller.sendall(b"\r")
        at_menu(self.caller)
        self.keys = b"\x1b[D\x1b[D\r"
        return after - before, len(got) >= size

    def close(self):
        self.door.kill()
        self.door.wait()
        self.caller.close()


def callgrind_costs(path):
    """The instructions of a callgrind profile, and the calls to the sysop's terminal's frame
    drawing with the instructions they took (inclusive)."""
    total, frames, frame_instructions = 0, 0, 0
    names = {}  # function names by their number: "fn=(12) name" once, "cfn=(12)" after
    calls, drawing = None, False
    for line in open(path, errors="replace"):
        if line.startswith(("summary:", "totals:")):
            total = int(line.split()[1])
        elif line.startswith(("fn=", "cfn=")):
            ref, _, name = line.partition("=")[2].rstrip("\n").partition(" ")
            if name:
                names[ref] = name
            drawing = line.startswith("cfn=") and "FrameWriter::draw(" in names.get(ref, "")
        elif line.startswith("calls="):
            calls = int(line[6:].split()[0]) if drawing else None
        elif calls is not None:
            frames += calls
            frame_instructions += int(line.split()[-1])
            calls = None
    return total, frames, frame_instructions


def display_instructions(drive, size, console=None):
    """Instructions the door executes (callgrind) from Enter on View infos to the last byte of
    the big file at the caller and 0.3 s after: valgrind's start and the desk's own start-up are
    left out, as instrumentation is switched on only at the menu."""
    out = os.path.join(WORK, "display.callgrind")
    for old in [f for f in os.listdir(WORK) if f.startswith("display.callgrind")]:
        os.remove(os.path.join(WORK, old))
    door_end, caller = socket.socketpair()
    env = dict(os.environ, DROVAN_DRIVE_C=drive, TIDALBBS="C:\\BBS",
               DROVAN_COM1=f"fd:{door_end.fileno()}", DROVAN_CONSOLE=console or "none",
               TERM="xterm-256color")
    door = subprocess.Popen(["valgrind", "--tool=callgrind", "--instr-atstart=no",
                             "--callgrind-out-file=" + out, os.path.join(BIN, "kelreq"), "-N1"],
                            env=env, pass_fds=(door_end.fileno(),), stdout=subprocess.DEVNULL,
                            stderr=subprocess.DEVNULL)
    door_end.close()
    caller.settimeout(0.1)
    at_menu(caller, 60)
    time.sleep(0.5)
    def control(command):
        try:
            subprocess.run(["callgrind_control", command, str(door.pid)], timeout=30,
                           stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        except subprocess.TimeoutExpired:
            pass  # no dump comes of it, and the row says so

    control("--instr=on")
    caller.sendall(b"\x1b[C\r")
    got = read_until(caller, lambda r: len(r) >= size, 300)
    read_until(caller, lambda r: False, 0.3)
    control("--dump")
    door.kill()
    door.wait()
    caller.close()
    dumps = sorted(f for f in os.listdir(WORK) if f.startswith("display.callgrind."))
    if not dumps:
        return None
    return callgrind_costs(os.path.join(WORK, dumps[-1])) + (len(got) >= size,)


def cat_wall(path):
    """Wall time of cat sending a file to a socket, from its start to the last byte read."""
    a, b = socket.socketpair()
    size = os.path.getsize(path)
    start = time.monotonic()
    cat = subprocess.Popen(["cat", path], stdout=a.fileno())
    a.close()
    got = 0
    while got < size:
        chunk = b.recv(1 << 16)
        if not chunk:
            break
        got += len(chunk)
    seconds = time.monotonic() - start
    cat.wait()
    b.close()
    return seconds


def cat_cpu(path):
    a, b = socket.socketpair()
    reader = subprocess.Popen(["cat"], stdin=b.fileno(), stdout=subprocess.DEVNULL)
    start = time.monotonic()
    cat = subprocess.Popen(["cat", path], stdout=a.fileno())
    _, _, usage = os.wait4(cat.pid, 0)
    a.close()
    b.close()
    reader.wait()
    return usage.ru_utime + usage.ru_stime


def display_figures():
    if not os.path.isdir(os.path.join(os.path.dirname(BIN), "demo")):
        return
    size = MIB
    drive = drive_copy("display")
    art = colourful_ansi(size)
    with open(os.path.join(drive, "BBS", "desk", "kel_reqi.ans"), "wb") as f:
        f.write(art)
    master, slave = os.openpty()
    import fcntl
    import struct
    import termios
    import threading
    fcntl.ioctl(slave, termios.TIOCSWINSZ, struct.pack("HHHH", 25, 80, 0, 0))
    stop = []

    def drain():
        while not stop:
            try:
                if not os.read(master, 1 << 16):
                    break
            except OSError:
                break

    threading.Thread(target=drain, daemon=True).start()
    # This machine's speed moves between spells of a few seconds: a desk without and one with
    # the console show the file in turns, a showing of each back to back making a pair (which
    # goes first taking turns), so both of a pair fall in the same spell; the ratio is the median
    # of the pairs' ratios.
    plain_desk, console_desk = InfoScreens(drive), InfoScreens(drive, os.ttyname(slave))
    pairs, ok = [], True
    for i in range(15):
        seconds = {}
        for desk in (plain_desk, console_desk) if i % 2 == 0 else (console_desk, plain_desk):
            seconds[desk], whole = desk.show(size)
            ok = ok and whole
        pairs.append((seconds[plain_desk], seconds[console_desk]))
    plain_desk.close()
    console_desk.close()
    plain_cpu = statistics.median(p for p, _ in pairs)
    console_cpu = statistics.median(c for _, c in pairs)
    ratios = sorted(c / max(p, 1e-6) for p, c in pairs)
    quarter = len(ratios) // 4
    reference = cat_cpu(os.path.join(drive, "BBS", "desk", "kel_reqi.ans"))
    incomplete = "" if ok else " INCOMPLETE"
    row("1 MiB colourful ANSI display file to a socket caller",
        f"{plain_cpu * 1000:.1f} ms CPU" + incomplete,
        f"cat to a socket: {reference * 1000:.1f} ms", "<= 20 ms",
        "the door's time on a CPU (/proc/PID/schedstat) from Enter on View infos to the last "
        "byte and 0.3 s after; the median of 15 showings, each paired with one of the row below")
    row("the same with the sysop's screen on a pty",
        f"{console_cpu * 1000:.1f} ms CPU ({statistics.median(ratios):.2f}x, the middle half of "
        f"the pairs {ratios[quarter]:.2f} to {ratios[-1 - quarter]:.2f})" + incomplete,
        f"no console: {plain_cpu * 1000:.1f} ms", "<= 1.3x no console",
        "as above, DROVAN_CONSOLE naming a pty whose other side is read and thrown away; the "
        "ratio is the median of the 15 pairs' ratios, each pair taken back to back")
    if shutil.which("valgrind") and shutil.which("callgrind_control"):
        plain = display_instructions(drive, size)
        console = display_instructions(drive, size, os.ttyname(slave))
        if not (plain and console):
            row("the same in instructions per displayed byte", "no profile came", "-", "-",
                "callgrind_control found no door to dump")
        else:
            instructions, _, _, whole = plain
            row("the same in instructions per displayed byte",
                f"{instructions / size:.1f} instructions/byte"
                + ("" if whole and console[3] else " INCOMPLETE"),
                "232 when the goal was set", "about half of 232 (20 ms in a slow spell)",
                "callgrind, instrumentation switched on at the menu: from Enter on View infos to "
                "the last byte and 0.3 s after, over the file's bytes; the same on any spell")
            total, frames, frame_instructions, _ = console
            beside = (total - frame_instructions - instructions) / size
            row("what the sysop's screen on a pty adds",
                f"{beside:.1f} instructions/byte and "
                f"{frame_instructions / max(frames, 1) / 1000:.0f} k a frame ({frames} frames)",
                f"no console: {instructions / size:.1f}/byte", "<= 1.3x no console",
                "as above with the console: a frame's instructions (what changed, drawn at most "
                "every 33 ms: valgrind's slowness makes more frames than a plain run) and the "
                "rest beside them")
    stop.append(1)
    os.close(slave)
    os.close(master)


class ConsolePty:
    """A pty as the sysop's terminal: its other side is read (and kept, to find the prompts in)
    by a thread, and takes the sysop's keys."""

    def __init__(self):
        import fcntl
        import struct
        import termios
        import threading
        self.master, self.slave = os.openpty()
        fcntl.ioctl(self.slave, termios.TIOCSWINSZ, struct.pack("HHHH", 25, 80, 0, 0))
        self.seen = bytearray()
        self.stop = False
        threading.Thread(target=self._drain, daemon=True).start()

    def _drain(self):
        while not self.stop:
            try:
                chunk = os.read(self.master, 1 << 16)
            except OSError:
                break
            if not chunk:
                break
            self.seen += chunk
            del self.seen[:-65536]

    def name(self):
        return os.ttyname(self.slave)

    def close(self):
        self.stop = True
        os.close(self.slave)
        os.close(self.master)


def alt_z_cpu(driver, size=8 * MIB, line_flags="", instructions=False):
    """CPU seconds per MiB of the door's Alt-Z: 8 MiB random to rz on the caller's socket (or
    what is given, on the line given); the second value tells whether rz got it whole, the
    third is the wall time from Enter at the file prompt to rz's end. With instructions, the
    door runs under callgrind, switched on at that Enter, and the first value is the
    instructions it executed to rz's end per byte of the file."""
    drive = drive_copy(f"altz-{driver}{line_flags.replace(',', '-')}-{time.monotonic_ns()}")
    if driver == "fossil":
        subprocess.run([os.path.join(BIN, "dropfile"), "set",
                        os.path.join(drive, "BBS", "TDLDOOR.DA1"), "port_driver=3"],
                       stdout=subprocess.DEVNULL, check=True)
    os.makedirs(os.path.join(drive, "FILES"), exist_ok=True)
    path = os.path.join(drive, "FILES", "BIG.BIN")
    with open(path, "wb") as f:
        f.write(os.urandom(size))
    profile = os.path.join(WORK, "altz.callgrind")
    for old in [f for f in os.listdir(WORK) if f.startswith("altz.callgrind")]:
        os.remove(os.path.join(WORK, old))
    wrapper = ("valgrind", "--tool=callgrind", "--instr-atstart=no",
               "--callgrind-out-file=" + profile) if instructions else ()
    slow = 10 if instructions else 1  # valgrind's pace
    console = ConsolePty()
    door, caller = start_desk(drive, console.name(), line_flags, wrapper)
    read_until(caller, lambda r: b"Quit" in r, 10 * slow)
    time.sleep(0.5 * slow)
    os.write(console.master, b"\x1bz")  # Alt-Z
    deadline = time.monotonic() + 10 * slow
    while b"Enter path" not in console.seen and time.monotonic() < deadline:
        time.sleep(0.05)
    os.write(console.master, b"C:\\FILES\\BIG.BIN")
    time.sleep(0.3 * slow)
    read_until(caller, lambda r: False, 0.2)
    recv = os.path.join(WORK, "recv-altz")
    shutil.rmtree(recv, ignore_errors=True)
    os.makedirs(recv)

    def control(command):
        try:
            subprocess.run(["callgrind_control", command, str(door.pid)], timeout=30,
                           stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        except subprocess.TimeoutExpired:
            pass  # no dump comes of it, and the figure says so

    # CPU time summed to the nanosecond (schedstat): a paced send wakes a hundred times a
    # second for a few microseconds each, and a fast one takes about a tenth of a second,
    # which whole ticks would measure in steps of 10 %.
    before = cpu_seconds(door.pid)
    caller.setblocking(True)  # rz reads it as it is
    rz = subprocess.Popen(["rz", "-y"], stdin=caller.fileno(), stdout=caller.fileno(),
                          stderr=subprocess.DEVNULL, cwd=recv)
    if instructions:
        control("--instr=on")
    start = time.monotonic()
    os.write(console.master, b"\r")
    try:
        rz.wait(timeout=120 * slow)
    except subprocess.TimeoutExpired:
        rz.kill()
    seconds = time.monotonic() - start
    after = cpu_seconds(door.pid)
    if instructions:
        control("--dump")
    got = os.path.join(recv, "big.bin")
    ok = os.path.exists(got) and open(got, "rb").read() == open(path, "rb").read()
    door.kill()
    door.wait()
    caller.close()
    console.close()
    shutil.rmtree(drive, ignore_errors=True)
    if instructions:
        dumps = sorted(f for f in os.listdir(WORK) if f.startswith("altz.callgrind."))
        if not dumps:
            return None, ok, seconds
        return callgrind_costs(os.path.join(WORK, dumps[-1]))[0] / size, ok, seconds
    return (after - before) * 1000 / (size / MIB), ok, seconds


def alt_z_figures():
    if shutil.which("rz") is None or not os.path.isdir(os.path.join(os.path.dirname(BIN), "demo")):
        return
    # The two drivers in pairs taken back to back, which goes first taking turns: the
    # machine's speed moves in spells, and a pair shares one.
    runs = {"uart": [], "fossil": []}
    ratios = []
    all_ok = {"uart": True, "fossil": True}
    for n in range(7):
        pair = {}
        for driver in (("uart", "fossil") if n % 2 == 0 else ("fossil", "uart")):
            cpu, ok, _ = alt_z_cpu(driver)
            pair[driver] = cpu
            runs[driver].append(cpu)
            all_ok[driver] = all_ok[driver] and ok
        ratios.append(pair["fossil"] / pair["uart"])
    ratios.sort()
    uart, fossil = statistics.median(runs["uart"]), statistics.median(runs["fossil"])
    how = ("the door's time on a CPU (/proc/PID/schedstat) from Enter at the file prompt to "
           "rz's end, sysop on a pty; medians of 7 runs each, taken in pairs back to back")
    row("Alt-Z in the door, UART (8 MiB random to rz, socket caller)",
        f"{uart:.1f} ms CPU per MiB" + ("" if all_ok["uart"] else " BAD"), "-", "-", how)
    row("Alt-Z in the door, FOSSIL (8 MiB random to rz, socket caller)",
        f"{fossil:.1f} ms CPU per MiB ({statistics.median(ratios):.2f}x UART in the median pair, the "
        f"middle half of the pairs {ratios[2]:.2f} to {ratios[-3]:.2f})"
        + ("" if all_ok["fossil"] else " BAD"),
        f"UART: {uart:.1f} ms per MiB", "FOSSIL <= UART",
        how + "; the ratio is the median of the pairs' ratios")
    if shutil.which("valgrind") and shutil.which("callgrind_control"):
        counts = {d: alt_z_cpu(d, 2 * MIB, instructions=True) for d in ("uart", "fossil")}
        if all(c[0] is not None for c in counts.values()):
            row("the same in instructions per byte of the file, UART / FOSSIL",
                f"{counts['uart'][0]:.0f} / {counts['fossil'][0]:.0f}"
                + ("" if counts["uart"][1] and counts["fossil"][1] else " BAD"),
                "-", "FOSSIL <= UART",
                "callgrind, switched on at Enter on the file prompt, to rz's end; 2 MiB random; "
                "the same on any spell")


def proc_counts(pid):
    """Wake-ups (voluntary context switches: each sleep ends in one; a busy machine's
    preemptions are no wake-ups) and CPU seconds in ticks."""
    switches = 0
    for line in open(f"/proc/{pid}/status"):
        if line.startswith("voluntary_ctxt_switches"):
            switches += int(line.split()[1])
    fields = open(f"/proc/{pid}/stat").read().rsplit(")", 1)[1].split()
    ticks = int(fields[11]) + int(fields[12])
    return switches, ticks / os.sysconf("SC_CLK_TCK")


def cpu_seconds(pid):
    """Time on a CPU to the nanosecond (/proc/PID/schedstat), where utime and stime count whole
    ticks and miss the short wake-ups of an idle door."""
    return int(open(f"/proc/{pid}/schedstat").read().split()[0]) / 1e9


def idle_node_figures():
    """One node at the desk's menu with a socket caller that reads and stays quiet."""
    demo = os.path.join(os.path.dirname(BIN), "demo")
    if not os.path.isdir(demo):
        row("one node idle at the menu", "skipped", "no build/demo", "-", "-")
        return
    drive = drive_copy("idle", animation=False)
    door_end, caller = socket.socketpair()
    env = dict(os.environ, DROVAN_DRIVE_C=drive, TIDALBBS="C:\\BBS",
               DROVAN_COM1=f"fd:{door_end.fileno()}", DROVAN_CONSOLE="none")
    door = subprocess.Popen([os.path.join(BIN, "kelreq"), "-N1"], env=env,
                            pass_fds=(door_end.fileno(),), stdout=subprocess.DEVNULL,
                            stderr=subprocess.DEVNULL)
    started = time.monotonic()
    door_end.close()
    caller.settimeout(0.2)
    # The menu's last item is drawn letter by letter in colours: its end is the "S" of "BBS"
    # and the blank after it.
    menu_end = b"\x1b[0;36mB\x1b[0;36mS\x1b[0;1;36m "
    received = bytearray(read_until(caller, lambda r: menu_end in r, 10))
    to_menu = time.monotonic() - started
    menu_path = os.path.join(WORK, "menu.bin")
    with open(menu_path, "wb") as f:
        f.write(received)
    reference = cat_wall(menu_path)
    time.sleep(1)
    s0, _ = proc_counts(door.pid)
    c0 = cpu_seconds(door.pid)
    span = 5.0
    time.sleep(span)
    s1, _ = proc_counts(door.pid)
    c1 = cpu_seconds(door.pid)
    door.kill()
    door.wait()
    caller.close()
    row("one node idle at the menu: wake-ups", f"{(s1 - s0) / span:.1f} /s", "-", "<= 1 /s",
        f"voluntary context switches of the door over {span:.0f} s (/proc/PID/status)")
    row("one node idle at the menu: CPU", f"{(c1 - c0) / span * 100:.4f} % of a core",
        "-", "250 nodes < 1 % together", f"time on a CPU over {span:.0f} s (/proc/PID/schedstat)")
    row("exec to the caller's first full menu", f"{to_menu * 1000:.2f} ms",
        f"cat of the same bytes: {reference * 1000:.2f} ms", "-",
        "wall time from starting the door to the menu's last byte at the caller, "
        "the desk's drawing delay (kel_req.cfg line 16) set to 0")


def smaps_rollup(pid):
    """Rss, Pss and Anonymous of a process in KiB."""
    fields = {}
    for line in open(f"/proc/{pid}/smaps_rollup"):
        name, _, value = line.partition(":")
        if name in ("Rss", "Pss", "Anonymous"):
            fields[name] = int(value.split()[0])
    return fields


def pss_alone(pids):
    """Each node's PSS as if no other process shared its pages (a quiet machine, where only the
    nodes map the libraries): every resident page counts 1/n for the n nodes that map it. From
    the page frames of /proc/PID/pagemap, which only root sees; None otherwise."""
    import struct
    frames = []
    for pid in pids:
        pages = set()
        with open(f"/proc/{pid}/maps") as maps, open(f"/proc/{pid}/pagemap", "rb") as pagemap:
            for line in maps:
                lo, hi = (int(x, 16) for x in line.split()[0].split("-"))
                if lo >= 1 << 47:
                    continue  # [vsyscall]
                pagemap.seek(lo // 4096 * 8)
                for (entry,) in struct.iter_unpack("<Q", pagemap.read((hi - lo) // 4096 * 8)):
                    if entry >> 63:
                        pages.add(entry & ((1 << 55) - 1))
        if pages == {0}:
            return None  # frame numbers hidden
        frames.append(pages)
    users = {}
    for pages in frames:
        for frame in pages:
            users[frame] = users.get(frame, 0) + 1
    return [sum(4 / users[f] for f in pages) for pages in frames]


def node_memory_figures(counts=(1, 8, 20), rounds=3):
    """Memory per node with count desks at the menu together, as on a multi-node BBS where the
    program's code is shared: PSS as the mean of the nodes (and the highest), over rounds runs;
    the same as if the nodes alone shared the libraries; RSS and the pages the node wrote itself
    (Anonymous: a freshly built program's pages still dirty in the page cache would count as
    Private_Dirty) as the highest."""
    if not os.path.isdir(os.path.join(os.path.dirname(BIN), "demo")):
        row("memory per node at the menu", "skipped", "no build/demo", "-", "-")
        return
    menu_end = b"\x1b[0;36mB\x1b[0;36mS\x1b[0;1;36m "
    for count in counts:
        runs = []
        for r in range(rounds):
            nodes = []
            for n in range(count):
                door, caller = start_desk(drive_copy(f"memory{count}_{r}_{n}", animation=False))
                nodes.append((door, caller))
                read_until(caller, lambda r: menu_end in r, 10)
            # Settled: every node has gone to its wait at the menu.
            time.sleep(1.5)
            live = [d.pid for d, _ in nodes if d.poll() is None]
            at_menu = [smaps_rollup(pid) for pid in live]
            alone = pss_alone(live) if len(live) == count else None
            for d, c in nodes:
                d.kill()
                d.wait()
                c.close()
            if len(at_menu) < count:
                break
            runs.append((at_menu, alone))
        if len(runs) < rounds:
            row(f"memory per node, {count} at the menu", f"only {len(at_menu)} nodes started",
                "-", "RSS <= 4 MiB, PSS <= 512 KiB", "-")
            continue
        pss = [sum(m["Pss"] for m in at_menu) / count for at_menu, _ in runs]
        highest = max(m["Pss"] for at_menu, _ in runs for m in at_menu)
        alone = [a for _, a in runs if a is not None]
        alone_text = (f"; nodes alone {sum(sum(a) / count for a in alone) / len(alone):.0f} "
                      f"(highest {max(max(a) for a in alone):.0f})" if alone else "")
        # A lone node carries the whole program's code; the goal is for nodes side by side.
        goal = "RSS <= 4 MiB" if count == 1 else "RSS <= 4 MiB, PSS <= 512 KiB"
        row(f"memory per node, {count} at the menu",
            f"PSS {min(pss):.0f}-{max(pss):.0f} KiB (highest {highest}){alone_text}, "
            f"RSS {max(m['Rss'] for at_menu, _ in runs for m in at_menu) / 1024:.1f} MiB, "
            f"private {max(m['Anonymous'] for at_menu, _ in runs for m in at_menu)} KiB",
            "-", goal,
            f"/proc/PID/smaps_rollup of {count} desk{'s' if count > 1 else ''} at the menu "
            f"together, each on a socketpair with its own BBS folder, {rounds} rounds; "
            "nodes alone: each resident page shared only among the nodes that map it "
            "(/proc/PID/pagemap), as on a machine where nothing else runs")


def many_nodes_figures(count=250, span=10.0):
    """count desks at the menu together, each on a socketpair whose caller stays quiet: their
    summed CPU and wake-ups over span seconds."""
    if not os.path.isdir(os.path.join(os.path.dirname(BIN), "demo")):
        return
    import resource
    soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
    if soft < 4 * count + 64:
        resource.setrlimit(resource.RLIMIT_NOFILE, (min(hard, 4 * count + 64), hard))
    drive = drive_copy("many", animation=False)
    menu_end = b"\x1b[0;36mB\x1b[0;36mS\x1b[0;1;36m "
    nodes = []
    try:
        for _ in range(count):
            door, caller = start_desk(drive)
            nodes.append((door, caller))
            if menu_end not in read_until(caller, lambda r: menu_end in r, 10):
                break
    except OSError:
        pass
    at_menu = [(d, c) for d, c in nodes if d.poll() is None]
    time.sleep(1)
    before = [(proc_counts(d.pid)[0], cpu_seconds(d.pid)) for d, _ in at_menu]
    time.sleep(span)
    after = [(proc_counts(d.pid)[0], cpu_seconds(d.pid)) for d, _ in at_menu]
    for d, c in nodes:
        d.kill()
        d.wait()
        c.close()
    cpu = sum(a[1] - b[1] for a, b in zip(after, before))
    wakes = sum(a[0] - b[0] for a, b in zip(after, before))
    held = len(at_menu)
    row(f"{count} nodes idle at the menu together",
        f"{cpu / span * 100:.2f} % of one core, {wakes / span:.0f} wake-ups/s"
        + ("" if held == count else f" (only {held} nodes started)"),
        "-", f"{count} nodes < 1 % together",
        f"summed time on a CPU and voluntary context switches of the {held} doors over {span:.0f} s "
        "(/proc/PID/schedstat, /proc/PID/status), each on a socketpair, one shared BBS folder")


def main():
    if "noisy" in sys.argv[2:]:
        # Only the noisy line's row, with more pairs: figures.py BIN noisy [PAIRS]
        rest = [a for a in sys.argv[2:] if a.isdigit()]
        noisy_line_figures(int(rest[0]) if rest else 10)
        print_rows()
        return
    if "altz" in sys.argv[2:]:
        # Only the rows of the door's Alt-Z: figures.py BIN altz
        alt_z_figures()
        print_rows()
        return
    idle_node_figures()
    node_memory_figures()
    many_nodes_figures()
    display_figures()
    alt_z_figures()
    paced_line_figures()
    transfer_figures()
    noisy_line_figures()
    print_rows()


def print_rows():
    widths = [max(len(str(r[i])) for r in rows + [("figure", "ours", "reference", "goal", "how")])
              for i in range(5)]
    header = ("figure", "ours", "reference", "goal", "how measured")
    print(" | ".join(h.ljust(w) for h, w in zip(header, widths)))
    print("-+-".join("-" * w for w in widths))
    for r in rows:
        print(" | ".join(str(c).ljust(w) for c, w in zip(r, widths)))
    shutil.rmtree(WORK, ignore_errors=True)


if __name__ == "__main__":
    main()
