"""Helpers of bench/mailbox_deposits.sh.

  pcap FILE SECONDS HERTZ   writes a capture file of PCMU RTP packets, 20 ms
                            each, carrying a steady tone: what sipp's
                            play_pcap_audio sends into a call.
  frames SECONDS TRIM FILE...
                            judges recordings of that tone: per file, the
                            20 ms frames missing from the tone's SECONDS,
                            less TRIM samples its recorder leaves out by
                            design (vantrel's mailbox drops the last 120 ms,
                            where the key that ends a message clicks).

A recording holds the tone from its first to its last loud sample. A frame
that never reached the file shortens that span (a recorder that writes what
came) or leaves a quiet hole in it (a recorder that fills by timestamp):
both count as lost. Files are read through sox as 8 kHz 16-bit samples.
"""
import math
import struct
import subprocess
import sys
import warnings

with warnings.catch_warnings():
    warnings.simplefilter("ignore", DeprecationWarning)
    import audioop

FRAME = 160  # samples of 20 ms at 8 kHz
AMPLITUDE = 8000
LOUD = 1000  # a sample of the tone's loud part; silence and codec noise stay below


def write_pcap(path, seconds, hertz):
    out = [struct.pack("<IHHiIII", 0xA1B2C3D4, 2, 4, 0, 0, 65535, 1)]
    for n in range(int(seconds * 50)):
        linear = b"".join(
            struct.pack("<h", int(AMPLITUDE * math.sin(2 * math.pi * hertz * (n * FRAME + i) / 8000)))
            for i in range(FRAME))
        rtp = struct.pack("!BBHII", 0x80, 0, n & 0xFFFF, (n * FRAME) & 0xFFFFFFFF, 0x440440) + \
            audioop.lin2ulaw(linear, 2)
        udp = struct.pack("!HHHH", 7000, 7002, 8 + len(rtp), 0) + rtp
        ip = struct.pack("!BBHIBBHII", 0x45, 0, 20 + len(udp), 0, 64, 17, 0, 0x7F000001, 0x7F000001) + udp
        frame = b"\0" * 12 + b"\x08\x00" + ip
        usec = n * 20000
        out.append(struct.pack("<IIII", usec // 1000000, usec % 1000000, len(frame), len(frame)) + frame)
    with open(path, "wb") as f:
        f.write(b"".join(out))


def samples(path):
    result = subprocess.run(["sox", path, "-t", "raw", "-e", "signed", "-b", "16", "-c", "1", "-r", "8000", "-"],
                            capture_output=True)
    return result.stdout if result.returncode == 0 else None


def lost_frames(data, seconds, trim):
    """Frames of the tone missing from the 16-bit samples, or None without tone."""
    count = len(data) // 2
    values = struct.unpack("<%dh" % count, data[:count * 2])
    first = next((i for i in range(count) if abs(values[i]) > LOUD), None)
    if first is None:
        return None
    last = next(i for i in range(count - 1, -1, -1) if abs(values[i]) > LOUD)
    expected = int(seconds * 8000) - trim
    # The tone's first and last loud samples lie a few samples inside its
    # ends (a sine starts at zero): half a frame of slack.
    short = max(0, expected - (last - first + 1) - FRAME // 2)
    missing = (short + FRAME - 1) // FRAME
    holes = 0
    for at in range(first, last + 1 - FRAME, FRAME):
        if audioop.rms(data[at * 2:(at + FRAME) * 2], 2) < LOUD:
            holes += 1
    return missing + holes


def judge(seconds, trim, paths):
    whole, damaged, lost, silent = 0, 0, 0, 0
    for path in paths:
        data = samples(path)
        frames = lost_frames(data, seconds, trim) if data else None
        if frames is None:
            silent += 1
            continue
        whole += 1
        if frames:
            damaged += 1
            lost += frames
    print(whole, damaged, lost, silent)


if __name__ == "__main__":
    if sys.argv[1] == "pcap":
        write_pcap(sys.argv[2], float(sys.argv[3]), float(sys.argv[4]))
    elif sys.argv[1] == "frames":
        judge(float(sys.argv[2]), int(sys.argv[3]), sys.argv[4:])
    else:
        sys.exit("usage: mailbox_deposits.py pcap FILE SECONDS HERTZ | frames SECONDS TRIM FILE...")
