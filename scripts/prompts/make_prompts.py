#!/usr/bin/env python3
"""Makes the prompt set of a working directory from prompt_texts.tsv.

    make_prompts.py WORKDIR [--jobs N] [--table FILE]

Speech comes from espeak-ng, tones, beeps, chimes and hold music from sox; every
file is written as 8 kHz mono 16-bit WAV into WORKDIR/audio_en, audio_de and
audio_moh. Only missing files and files whose text or recipe changed since this
script made them are made again; a file this script did not make (a recording
of the administrator's own) is never replaced. Each folder keeps what was made
from what in ".prompt_set".
"""

import argparse
import concurrent.futures
import hashlib
import os
import pathlib
import shutil
import subprocess
import sys
import tempfile

HERE = pathlib.Path(__file__).resolve().parent
MANIFEST = ".prompt_set"

# The espeak-ng voice and speed of each language, a little below espeak's
# default speed. English uses the Klatt synthesiser (variant klatt4): of the
# voices tried, its words survive the 8 kHz telephone band best, heard by a
# speech recogniser.
VOICES = {"en": ("en-us+klatt4", 150), "de": ("de", 145)}
LANGUAGES = ("en", "de")
RATE = "8000"
FORMAT = ["-r", RATE, "-c", "1", "-b", "16", "-e", "signed-integer"]


class Entry:
    def __init__(self, folder, name, texts, line):
        self.folder = folder  # "$a", "$t" or "$m"
        self.name = name
        self.texts = texts  # language -> text or recipe
        self.line = line


def read_table(path):
    entries, seen = [], set()
    for number, raw in enumerate(path.read_text(encoding="utf-8").splitlines(), 1):
        if not raw.strip() or raw.startswith("#"):
            continue
        fields = raw.split("\t")
        if len(fields) < 3 or fields[0] not in ("$a", "$t", "$m") or not fields[1] or not fields[2]:
            raise SystemExit(f"{path}:{number}: expected folder, name and English text separated by tabs")
        folder, name = fields[0], fields[1]
        if not all(c.isalnum() or c == "_" for c in name):
            raise SystemExit(f"{path}:{number}: the name {name!r} is not a plain file name")
        if (folder == "$m", name) in seen:
            raise SystemExit(f"{path}:{number}: {name} is listed twice")
        seen.add((folder == "$m", name))
        texts = {"en": fields[2]}
        if len(fields) > 3 and fields[3]:
            texts["de"] = fields[3]
        entries.append(Entry(folder, name, texts, number))
    return entries


def jobs_of(entries, workdir):
    """(output file, language, text or recipe) for every file of the set."""
    jobs = []
    for entry in entries:
        if entry.folder == "$m":
            jobs.append((workdir / "audio_moh" / (entry.name + ".wav"), "en", entry.texts["en"]))
            continue
        for language in LANGUAGES:
            if language in entry.texts:
                jobs.append((workdir / f"audio_{language}" / (entry.name + ".wav"), language, entry.texts[language]))
    return jobs


def run(command):
    result = subprocess.run(command, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
    if result.returncode != 0:
        raise RuntimeError(" ".join(command) + ": " + result.stderr.strip())


def sox_new(output, *effects):
    # -R: the noise and plucked notes come out the same on every run.
    run(["sox", "-R", "-n", *FORMAT, str(output), *effects])


def speak(output, language, text, scratch):
    voice, speed = VOICES[language]
    raw = scratch / "speech.wav"
    run(["espeak-ng", "-v", voice, "-s", str(speed), "-w", str(raw), "--", text])
    # Telephone band: nothing above 3.4 kHz survives G.711 anyway; the level
    # leaves headroom for the codecs.
    run(["sox", "-R", str(raw), *FORMAT, str(output), "lowpass", "3400", "gain", "-n", "-3"])


def parse_tone(arguments):
    """"F[+F...] ON[/OFF] [xN]" -> frequencies, on, off, cycles."""
    if len(arguments) not in (2, 3):
        raise ValueError("@tone wants frequencies, a cadence and an optional count")
    frequencies = [float(f) for f in arguments[0].split("+")]
    on, _, off = arguments[1].partition("/")
    cycles = 1
    if len(arguments) == 3:
        if not arguments[2].startswith("x"):
            raise ValueError("the count of @tone is written xN")
        cycles = int(arguments[2][1:])
    return frequencies, float(on), float(off or 0), cycles


def tone(output, arguments):
    frequencies, on, off, cycles = parse_tone(arguments)
    synth = ["synth", str(on), "sine", str(frequencies[0])]
    for frequency in frequencies[1:]:
        synth += ["sine", "mix", str(frequency)]
    # Short ramps keep the cadence free of clicks.
    effects = synth + ["gain", "-n", "-9", "fade", "h", "0.005", str(on), "0.005"]
    if off > 0:
        effects += ["pad", "0", str(off)]
    if cycles > 1:
        effects += ["repeat", str(cycles - 1)]
    sox_new(output, *effects)


def struck(output, frequency, seconds, partials):
    synth = ["synth", str(seconds), "sine", str(frequency)]
    for ratio in partials:
        synth += ["sine", "mix", str(frequency * ratio)]
    sox_new(output, *synth, "gain", "-n", "-9", "fade", "p", "0.005", str(seconds), str(seconds * 0.95))


def chime(output, arguments, scratch):
    notes = []
    for i, frequency in enumerate(arguments[0].split(",")):
        note = scratch / f"note{i}.wav"
        struck(note, float(frequency), 0.6, [2.0])
        notes.append(str(note))
    run(["sox", *notes, *FORMAT, str(output)])


def gong(output, arguments):
    struck(output, float(arguments[0]), 3.0, [1.51, 2.76, 5.4])


def noise(output, arguments):
    sox_new(output, "synth", arguments[0], "pinknoise", "lowpass", "3400", "gain", "-n", "-40")


def music(output, arguments, scratch):
    """Plucked arpeggios over a soft sustained chord, four chords round."""
    seconds = float(arguments[0])
    # C, A minor, F and G major, as frequencies of their three notes.
    chords = [(261.63, 329.63, 392.0), (220.0, 261.63, 329.63), (174.61, 220.0, 261.63), (196.0, 246.94, 293.66)]
    bar = 2.0
    bars = []
    for i in range(max(1, int(seconds / bar))):
        root, third, fifth = chords[i % len(chords)]
        melody = scratch / f"melody{i}.wav"
        pattern = (root * 2, third * 2, fifth * 2, third * 2)
        synth = []
        for k, frequency in enumerate(pattern):
            synth += ["synth", str(bar / 4), "pluck", str(frequency)]
            part = scratch / f"note{i}_{k}.wav"
            sox_new(part, *synth, "gain", "-n", "-12")
            synth = []
        parts = [str(scratch / f"note{i}_{k}.wav") for k in range(4)]
        run(["sox", *parts, *FORMAT, str(melody)])
        pad = scratch / f"pad{i}.wav"
        sox_new(pad, "synth", str(bar), "sine", str(root / 2), "sine", "mix", str(third), "sine", "mix", str(fifth),
                "gain", "-n", "-22", "fade", "t", "0.2", str(bar), "0.2")
        mixed = scratch / f"bar{i}.wav"
        run(["sox", "-m", str(melody), str(pad), *FORMAT, str(mixed), "gain", "-n", "-6"])
        bars.append(str(mixed))
    run(["sox", *bars, *FORMAT, str(output)])


def make_one(output, language, text):
    output.parent.mkdir(parents=True, exist_ok=True)
    # Made in a scratch folder beside the final name (on the same file system)
    # and renamed over it, so a reader never sees half a file.
    with tempfile.TemporaryDirectory(prefix=".prompt_", dir=output.parent) as scratch_name:
        scratch = pathlib.Path(scratch_name)
        partial = scratch / "out.wav"
        if text.startswith("@"):
            kind, *arguments = text[1:].split()
            if kind == "tone":
                tone(partial, arguments)
            elif kind == "chime":
                chime(partial, arguments, scratch)
            elif kind == "gong":
                gong(partial, arguments)
            elif kind == "noise":
                noise(partial, arguments)
            elif kind == "music":
                music(partial, arguments, scratch)
            else:
                raise ValueError(f"unknown sound recipe @{kind}")
        else:
            speak(partial, language, text, scratch)
        os.replace(partial, output)


def fingerprint(language, text):
    voice = VOICES[language] if not text.startswith("@") else ()
    return hashlib.sha256(repr((text, voice, FORMAT)).encode()).hexdigest()[:16]


def read_manifest(folder):
    made = {}
    path = folder / MANIFEST
    if path.exists():
        for line in path.read_text(encoding="utf-8").splitlines():
            name, _, digest = line.partition("\t")
            made[name] = digest
    return made


def write_manifest(folder, made):
    path = folder / MANIFEST
    temporary = folder / (MANIFEST + ".new")
    temporary.write_text("".join(f"{name}\t{made[name]}\n" for name in sorted(made)), encoding="utf-8")
    os.replace(temporary, path)


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("workdir", type=pathlib.Path)
    parser.add_argument("--table", type=pathlib.Path, default=HERE / "prompt_texts.tsv")
    parser.add_argument("--jobs", type=int, default=os.cpu_count() or 2)
    args = parser.parse_args()
    for program in ("espeak-ng", "sox"):
        if shutil.which(program) is None:
            raise SystemExit(f"make_prompts: {program} is not installed (apt-get install espeak-ng sox)")

    workdir = args.workdir.resolve()
    jobs = jobs_of(read_table(args.table), workdir)
    manifests = {}
    todo = []
    for output, language, text in jobs:
        folder = output.parent
        folder.mkdir(parents=True, exist_ok=True)
        made = manifests.setdefault(folder, read_manifest(folder))
        digest = fingerprint(language, text)
        # Kept: a file made from this text already, or one this script did
        # not make.
        if output.exists() and made.get(output.name, digest) == digest:
            continue
        todo.append((output, language, text, digest))

    failures = []
    # The files made so far are listed even when the run is cut short, so
    # that a later run still knows them for its own and remakes them when
    # their text changes.
    try:
        with concurrent.futures.ThreadPoolExecutor(max_workers=max(1, args.jobs)) as pool:
            futures = {pool.submit(make_one, output, language, text): (output, digest)
                       for output, language, text, digest in todo}
            for future in concurrent.futures.as_completed(futures):
                output, digest = futures[future]
                try:
                    future.result()
                    manifests[output.parent][output.name] = digest
                except Exception as error:  # reported together below
                    failures.append(f"{output}: {error}")
    finally:
        for folder, made in manifests.items():
            write_manifest(folder, made)
    print(f"make_prompts: {len(todo)} of {len(jobs)} files made in {workdir}")
    if failures:
        print("\n".join(failures), file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
