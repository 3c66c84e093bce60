#!/usr/bin/python3
"""Rooms of N members sending G.711 A-law RTP to a conference mixer, the
same members and the same measurement for vantrel and for Janus's
AudioBridge.

conference_mix.py vantrel SERVER_PID SIZES [first extension 10001]
conference_mix.py janus   SERVER_PID SIZES
SIZES: comma-separated room sizes, one room at a time ("10,50,200,512").

Every member is one UDP socket on 127.0.0.1 sending a 20 ms frame every
20 ms. Members 1, 2 and 3 send tones of 300, 700 and 1100 Hz, the others
A-law silence. vantrel: each member calls room 900 as an extension of its
own (Digest, SDP offer of PCMA), set up at SETUP_RATE calls a second.
Janus: each member is a handle of one HTTP API session joining an 8 kHz
room as a plain-RTP participant with codec "pcma" (no browser, no ICE).

Once the room is full, WARM seconds pass, then over MEASURE seconds:
- the server's CPU time (user + system of all its threads, /proc/PID/stat)
  per member, as a share of one core, and the share of its busiest thread
  (whether the room fits on one core);
- its resident memory growth from before the room, per member;
- the mixed frames received: a frame later than LATE_MS after the previous
  one of its member is late; the frames that never came are missing;
- the mix heard by members 1 and 2: the 50 ms blocks holding the other two
  tones and holding their own tone (a mixer sends each member the others,
  never itself).
The driver's own worst loop delay is printed: a late frame counts only when
the driver kept time. One line of results per size, "key=value" pairs.
"""
import hashlib
import json
import math
import os
import random
import re
import select
import socket
import struct
import sys
import threading
import time
import urllib.request

WARM = float(os.environ.get("WARM", "3"))
MEASURE = float(os.environ.get("MEASURE", "10"))
LATE_MS = float(os.environ.get("LATE_MS", "40"))
SETUP_RATE = float(os.environ.get("SETUP_RATE", "100"))
RTP_BASE = int(os.environ.get("RTP_BASE", "30000"))
TONES = {0: 300, 1: 700, 2: 1100}


def alaw_encode(sample):
    sign = 0x80 if sample >= 0 else 0x00
    if sample < 0:
        sample = -sample - 1
    sample = min(sample, 32635) >> 3
    if sample >= 32:
        exponent = 1
        while sample >= 64 and exponent < 7:
            sample >>= 1
            exponent += 1
        mantissa = (sample >> 1) & 0x0F
        value = (exponent << 4) | mantissa
    else:
        value = sample >> 1
    return (value | sign) ^ 0x55


ALAW_DECODE = []
for _code in range(256):
    _a = _code ^ 0x55
    _exponent = (_a & 0x70) >> 4
    _mantissa = _a & 0x0F
    _magnitude = (_mantissa << 4) + 8 if _exponent == 0 else ((_mantissa << 4) + 0x108) << (_exponent - 1)
    ALAW_DECODE.append(_magnitude if _a & 0x80 else -_magnitude)


def tone_frames(hz):
    """One second of the tone as fifty 160-byte frames."""
    data = bytes(alaw_encode(int(8000 * math.sin(2 * math.pi * hz * i / 8000))) for i in range(8000))
    return [data[i:i + 160] for i in range(0, 8000, 160)]


SILENCE = [bytes([0xD5]) * 160] * 50


def tone_share(samples, hz):
    coefficient = 2 * math.cos(2 * math.pi * hz / 8000)
    s1 = s2 = energy = 0.0
    for x in samples:
        s0 = x + coefficient * s1 - s2
        s2, s1 = s1, s0
        energy += x * x
    if energy < len(samples) * 100:
        return 0.0
    return 2 * (s1 * s1 + s2 * s2 - coefficient * s1 * s2) / (len(samples) * energy)


def blocks_with(samples, hz):
    return sum(1 for at in range(0, len(samples) - 399, 400) if tone_share(samples[at:at + 400], hz) > 0.1)


def cpu_seconds(pid):
    fields = open(f"/proc/{pid}/stat").read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


def thread_seconds(pid):
    """CPU seconds of each of the server's threads by thread id."""
    seconds = {}
    for task in os.listdir(f"/proc/{pid}/task"):
        try:
            seconds[task] = cpu_seconds(f"{pid}/task/{task}")
        except OSError:
            pass
    return seconds


def resident_kb(pid):
    for line in open(f"/proc/{pid}/status"):
        if line.startswith("VmRSS:"):
            return int(line.split()[1])
    return 0


class member:
    def __init__(self, index):
        self.index = index
        self.sock = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        self.sock.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 1 << 18)
        self.sock.bind(("127.0.0.1", RTP_BASE + 2 * index))
        self.sock.setblocking(False)
        self.port = RTP_BASE + 2 * index
        self.remote = None
        self.frames = tone_frames(TONES[index]) if index in TONES else SILENCE
        self.ssrc = random.getrandbits(32)
        self.seq = random.getrandbits(16)
        self.stamp = random.getrandbits(32)
        self.sent = 0
        self.reset_counts()

    def reset_counts(self):
        self.received = 0
        self.late = 0
        self.last = None
        self.heard = []
        self.keep = False

    def send(self):
        if self.remote is None:
            return
        header = struct.pack("!BBHII", 0x80, 8, self.seq & 0xFFFF, self.stamp & 0xFFFFFFFF, self.ssrc)
        try:
            self.sock.sendto(header + self.frames[self.sent % 50], self.remote)
        except OSError:
            pass
        self.seq += 1
        self.stamp += 160
        self.sent += 1

    def receive(self, now):
        while True:
            try:
                packet = self.sock.recv(2048)
            except BlockingIOError:
                return
            if len(packet) < 12:
                continue
            if self.last is not None and (now - self.last) * 1000 > LATE_MS:
                self.late += 1
            self.last = now
            self.received += 1
            if self.keep:
                self.heard.extend(ALAW_DECODE[b] for b in packet[12:])


class media_loop(threading.Thread):
    """Sends every member's frame each 20 ms and drains what comes back."""

    def __init__(self, members):
        super().__init__(daemon=True)
        self.members = members
        self.stop = False
        self.worst_delay_ms = 0.0
        self.measuring = False
        self.poller = select.epoll()
        self.by_fd = {}

    def add(self, m):
        self.by_fd[m.sock.fileno()] = m
        self.poller.register(m.sock.fileno(), select.EPOLLIN)

    def run(self):
        tick = time.monotonic()
        while not self.stop:
            now = time.monotonic()
            if now >= tick:
                if self.measuring:
                    self.worst_delay_ms = max(self.worst_delay_ms, (now - tick) * 1000)
                for m in list(self.members):
                    m.send()
                tick += 0.02
                if now - tick > 0.2:
                    tick = now  # far behind: start again rather than burst
            for fd, _ in self.poller.poll(max(0.0, tick - time.monotonic())):
                m = self.by_fd.get(fd)
                if m:
                    m.receive(time.monotonic())


# ---- vantrel: SIP calls with Digest ----------------------------------------

class sip_caller:
    def __init__(self, first_extension):
        self.sock = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        self.sock.bind(("127.0.0.1", 25070))
        self.sock.settimeout(0.05)
        self.first = first_extension
        self.calls = {}  # Call-ID -> state
        self.lock = threading.Lock()
        self.running = True
        self.thread = threading.Thread(target=self.serve, daemon=True)
        self.thread.start()

    def request(self, method, call, cseq, extra="", body="", branch=None):
        ext = call["ext"]
        uri = "sip:900@pbx.example.test"
        branch = branch or f"z9hG4bK{random.getrandbits(48):x}"
        if method == "INVITE":
            call["branch"] = branch
        lines = [f"{method} {uri} SIP/2.0",
                 f"Via: SIP/2.0/UDP 127.0.0.1:25070;branch={branch};rport",
                 "Max-Forwards: 70",
                 f"From: <sip:{ext}@pbx.example.test>;tag={call['tag']}",
                 f"To: <{uri}>{call.get('to_tag', '')}",
                 f"Call-ID: {call['id']}",
                 f"CSeq: {cseq} {method}",
                 f"Contact: <sip:{ext}@127.0.0.1:25070>"]
        if extra:
            lines.append(extra)
        if body:
            lines.append("Content-Type: application/sdp")
        lines.append(f"Content-Length: {len(body)}")
        self.sock.sendto(("\r\n".join(lines) + "\r\n\r\n" + body).encode(), ("127.0.0.1", 5060))

    def invite(self, m, authorization=""):
        call = self.calls[m.call_id]
        body = (f"v=0\r\no=m 1 1 IN IP4 127.0.0.1\r\ns=-\r\nc=IN IP4 127.0.0.1\r\nt=0 0\r\n"
                f"m=audio {m.port} RTP/AVP 8\r\na=rtpmap:8 PCMA/8000\r\na=ptime:20\r\n")
        call["cseq"] += 1
        self.request("INVITE", call, call["cseq"], authorization, body)

    def call(self, m):
        ext = self.first + m.index
        m.call_id = f"{random.getrandbits(64):x}@bench"
        with self.lock:
            self.calls[m.call_id] = {"id": m.call_id, "ext": ext, "tag": f"{random.getrandbits(32):x}",
                                     "cseq": 0, "member": m, "auth": False, "up": False}
            self.invite(m)

    def answer(self, text, headers):
        keep = [l for l in text.split("\r\n") if re.match(r"(?i)(via|from|to|call-id|cseq):", l)]
        self.sock.sendto(("SIP/2.0 200 OK\r\n" + "\r\n".join(keep) + "\r\nContent-Length: 0\r\n\r\n").encode(),
                         ("127.0.0.1", 5060))

    def serve(self):
        while self.running:
            try:
                data = self.sock.recv(65535).decode(errors="replace")
            except socket.timeout:
                continue
            head, _, body = data.partition("\r\n\r\n")
            first = head.split("\r\n", 1)[0]
            headers = {}
            for line in head.split("\r\n")[1:]:
                name, _, value = line.partition(":")
                headers.setdefault(name.strip().lower(), value.strip())
            if not first.startswith("SIP/2.0"):
                self.answer(head, headers)  # BYE, INFO, OPTIONS, re-INVITE: all acknowledged
                continue
            code = int(first.split()[1])
            with self.lock:
                call = self.calls.get(headers.get("call-id", ""))
                if call is None or "INVITE" not in headers.get("cseq", ""):
                    continue
                to = headers.get("to", "")
                tag = re.search(r";tag=[^;>\s]+", to)
                if code >= 200:
                    if tag:
                        call["to_tag"] = tag.group(0)
                    # A failure's ACK belongs to the INVITE's transaction.
                    self.request("ACK", call, call["cseq"], branch=call["branch"] if code >= 300 else None)
                if code in (401, 407) and not call["auth"]:
                    challenge = headers.get("www-authenticate") or headers.get("proxy-authenticate", "")
                    realm = re.search(r'realm="([^"]*)"', challenge).group(1)
                    nonce = re.search(r'nonce="([^"]*)"', challenge).group(1)
                    ext = str(call["ext"])
                    ha1 = hashlib.md5(f"{ext}:{realm}:pw{ext}-Cf".encode()).hexdigest()
                    uri = "sip:900@pbx.example.test"
                    ha2 = hashlib.md5(f"INVITE:{uri}".encode()).hexdigest()
                    cnonce = f"{random.getrandbits(64):x}"
                    qop = "qop=" in challenge
                    digest_input = f"{ha1}:{nonce}:00000001:{cnonce}:auth:{ha2}" if qop else f"{ha1}:{nonce}:{ha2}"
                    response = hashlib.md5(digest_input.encode()).hexdigest()
                    name = "Authorization" if code == 401 else "Proxy-Authorization"
                    call["auth"] = True
                    call.pop("to_tag", None)
                    extra = f', qop=auth, nc=00000001, cnonce="{cnonce}"' if qop else ""
                    self.invite(call["member"], f'{name}: Digest username="{ext}", realm="{realm}", '
                                                f'nonce="{nonce}", uri="{uri}", response="{response}", '
                                                f'algorithm=MD5{extra}')
                elif code == 200:
                    c = re.search(r"c=IN IP4 (\S+)", body)
                    port = re.search(r"m=audio (\d+)", body)
                    if c and port:
                        call["member"].remote = (c.group(1), int(port.group(1)))
                        call["up"] = True
                elif code >= 300:
                    call["failed"] = code

    def hang_up(self, members):
        with self.lock:
            for m in members:
                call = self.calls.pop(m.call_id, None)
                if call and call["up"]:
                    call["cseq"] += 1
                    self.request("BYE", call, call["cseq"])
                m.remote = None


# ---- Janus: the AudioBridge over the HTTP API ------------------------------

class janus_api:
    def __init__(self, url="http://127.0.0.1:8088/janus"):
        self.url = url
        self.session = self.post(url, {"janus": "create"})["data"]["id"]
        self.events = {}
        self.running = True
        threading.Thread(target=self.poll, daemon=True).start()

    def post(self, url, body):
        body = dict(body, transaction=f"{random.getrandbits(48):x}")
        request = urllib.request.Request(url, json.dumps(body).encode(), {"Content-Type": "application/json"})
        return json.load(urllib.request.urlopen(request, timeout=10))

    def poll(self):
        while self.running:
            try:
                answer = json.load(urllib.request.urlopen(f"{self.url}/{self.session}?maxev=50", timeout=40))
            except Exception:
                continue
            for event in answer if isinstance(answer, list) else [answer]:
                data = event.get("plugindata", {}).get("data", {})
                if data.get("audiobridge") == "joined" and "rtp" in data:
                    self.events[event.get("sender")] = data["rtp"]

    def attach(self):
        return self.post(f"{self.url}/{self.session}", {"janus": "attach", "plugin": "janus.plugin.audiobridge"})[
            "data"]["id"]

    def message(self, handle, body):
        return self.post(f"{self.url}/{self.session}/{handle}", {"janus": "message", "body": body})

    def create_room(self, room):
        handle = self.attach()
        answer = self.message(handle, {"request": "create", "room": room, "sampling_rate": 8000, "record": False,
                                       "allow_rtp_participants": True, "audiolevel_event": False})
        return answer["plugindata"]["data"]

    def join(self, room, m):
        m.handle = self.attach()
        self.message(m.handle, {"request": "join", "room": room, "display": f"m{m.index}", "codec": "pcma",
                                "rtp": {"ip": "127.0.0.1", "port": m.port, "payload_type": 8}})

    def leave(self, members):
        for m in members:
            try:
                self.post(f"{self.url}/{self.session}/{m.handle}", {"janus": "detach"})
            except Exception:
                pass
            m.remote = None


def wait_for(condition, seconds):
    end = time.monotonic() + seconds
    while time.monotonic() < end:
        if condition():
            return True
        time.sleep(0.05)
    return condition()


def run_size(kind, pid, size, loop, members, sip=None, api=None, room=None):
    room_members = members[:size]
    for m in room_members:
        m.reset_counts()
    rss_before = resident_kb(pid)
    started = time.monotonic()
    for n, m in enumerate(room_members):
        if kind == "vantrel":
            sip.call(m)
        else:
            api.join(room, m)
        # Below SETUP_RATE set-ups a second.
        pause = started + (n + 1) / SETUP_RATE - time.monotonic()
        if pause > 0:
            time.sleep(pause)
    if kind == "janus":
        for m in room_members:
            wait_for(lambda: m.handle in api.events, 10)
            rtp = api.events.get(m.handle)
            if rtp:
                m.remote = (rtp["ip"], rtp["port"])
    else:
        wait_for(lambda: all(m.remote for m in room_members), 30)
    joined = sum(1 for m in room_members if m.remote)
    set_up = time.monotonic() - started
    time.sleep(WARM)
    for m in room_members:
        m.reset_counts()
        m.keep = m.index in (0, 1, 2)
    loop.worst_delay_ms = 0.0
    loop.measuring = True
    threads0, cpu0, t0 = thread_seconds(pid), cpu_seconds(pid), time.monotonic()
    time.sleep(MEASURE)
    threads1, cpu1, t1 = thread_seconds(pid), cpu_seconds(pid), time.monotonic()
    busiest = max((threads1[t] - threads0.get(t, 0.0) for t in threads1), default=0.0) / (t1 - t0)
    loop.measuring = False
    rss = resident_kb(pid)
    for m in room_members:
        m.keep = False
    expected = (t1 - t0) / 0.02
    received = sum(m.received for m in room_members)
    late = sum(m.late for m in room_members)
    missing = max(0, int(expected * joined - received))
    quality = []
    for i in (0, 1):
        if size < 3:
            break
        m = room_members[i]
        others = [TONES[j] for j in (0, 1, 2) if j != i]
        blocks = len(m.heard) // 400
        quality.append(f"m{i + 1}:blocks={blocks},others={min(blocks_with(m.heard, hz) for hz in others)},"
                       f"own={blocks_with(m.heard, TONES[i])}")
    share = (cpu1 - cpu0) / (t1 - t0)
    print(f"server={kind} members={size} joined={joined} setup_s={set_up:.1f} "
          f"cpu_core_share={share:.3f} busiest_thread_share={busiest:.3f} cpu_per_member_pct={100 * share / max(joined, 1):.4f} "
          f"rss_kb={rss} rss_growth_per_member_kb={(rss - rss_before) / max(joined, 1):.1f} "
          f"frames={received} expected={int(expected * joined)} missing={missing} late={late} "
          f"driver_worst_delay_ms={loop.worst_delay_ms:.1f} mix={';'.join(quality)}", flush=True)
    if kind == "vantrel":
        sip.hang_up(room_members)
    else:
        api.leave(room_members)
    time.sleep(2)


def main():
    kind, pid, sizes = sys.argv[1], int(sys.argv[2]), [int(s) for s in sys.argv[3].split(",")]
    members = [member(i) for i in range(max(sizes))]
    loop = media_loop(members)
    for m in members:
        loop.add(m)
    loop.start()
    sip = api = None
    room = None
    if kind == "vantrel":
        sip = sip_caller(int(sys.argv[4]) if len(sys.argv) > 4 else 10001)
    else:
        api = janus_api()
        room = 4242
        created = api.create_room(room)
        if created.get("audiobridge") != "created":
            print("room not created:", created, file=sys.stderr)
            sys.exit(1)
    for size in sizes:
        run_size(kind, pid, size, loop, members, sip, api, room)
    loop.stop = True


if __name__ == "__main__":
    main()
