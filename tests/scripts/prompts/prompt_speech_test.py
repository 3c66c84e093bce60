#!/usr/bin/env python3
"""Hears the English number, digit, month and ordinal-day prompts of a made
prompt set with pocketsphinx and checks that each says its own words.

    prompt_speech_test.py PROMPT_SET_DIR [TABLE]

Each group of prompts is recognised under a grammar that allows exactly the
group's words, so a prompt passes only when it is heard as its own text and
not as a neighbour's (seven for eleven, twenty first for twenty third).
Exit status 0 when every prompt was heard right, 77 when pocketsphinx is
missing outside CI (a skip), 1 otherwise.
"""

import concurrent.futures
import os
import pathlib
import re
import shutil
import subprocess
import sys
import tempfile

HERE = pathlib.Path(__file__).resolve().parent
SOURCE = HERE.parents[2]
MODEL = pathlib.Path("/usr/share/pocketsphinx/model/en-us")

# The groups of prompts heard, by name pattern.
GROUPS = {
    "digits": r"bi_[0-9]",
    "numbers": r"bi_(1[0-9]|2[0-3]|[2-9]0|100|1000|2000)",
    "months": r"bi_(jan|feb|mar|apr|may|jun|jul|aug|sep|oct|nov|dec)",
    "ordinal days": r"bi_[0-9]+th",
}


def english_texts(table):
    texts = {}
    for line in table.read_text(encoding="utf-8").splitlines():
        fields = line.split("\t")
        if len(fields) >= 3 and fields[0] == "$a":
            texts[fields[1]] = fields[2]
    return texts


def words_of(text):
    return " ".join(re.sub(r"[^a-z ]", " ", text.lower()).split())


def grammar(phrases):
    return "#JSGF V1.0;\ngrammar prompts;\npublic <prompt> = " + " | ".join(sorted(phrases)) + " ;\n"


def heard(wav, jsgf, scratch):
    """What pocketsphinx hears in an 8 kHz prompt under the grammar."""
    # The acoustic model is a 16 kHz one: the prompt is played to it at
    # 16 kHz, with silence around it for the recogniser's start and end of
    # speech, under a faint, repeatable white noise floor (about -50 dBFS) as
    # a microphone channel has, so the band above 4 kHz that the telephone
    # channel left empty is not digital silence.
    wide = scratch / (wav.stem + ".16k.wav")
    subprocess.run(["sox", "-R", str(wav), "-r", "16000", str(wide), "pad", "0.4", "0.4"], check=True)
    floor = scratch / (wav.stem + ".floor.wav")
    seconds = subprocess.run(["soxi", "-D", str(wide)], check=True, capture_output=True, text=True).stdout.strip()
    subprocess.run(["sox", "-R", "-n", "-r", "16000", "-c", "1", "-b", "16", str(floor), "synth", seconds,
                    "whitenoise", "vol", "0.003"], check=True)
    mixed = scratch / (wav.stem + ".heard.wav")
    subprocess.run(["sox", "-m", str(wide), str(floor), "-b", "16", str(mixed)], check=True)
    result = subprocess.run(["pocketsphinx_continuous", "-infile", str(mixed), "-jsgf", str(jsgf),
                             "-hmm", str(MODEL / "en-us"), "-dict", str(MODEL / "cmudict-en-us.dict"),
                             "-logfn", "/dev/null"], capture_output=True, text=True)
    return " ".join(result.stdout.split())


def main():
    if len(sys.argv) < 2:
        print(__doc__, file=sys.stderr)
        return 2
    if shutil.which("pocketsphinx_continuous") is None or not MODEL.exists():
        print("pocketsphinx or its en-us model is not installed", file=sys.stderr)
        # CI installs every peer: there a missing one is a failure.
        return 1 if os.environ.get("CI") else 77
    prompts = pathlib.Path(sys.argv[1]) / "audio_en"
    table = pathlib.Path(sys.argv[2]) if len(sys.argv) > 2 else SOURCE / "scripts/prompts/prompt_texts.tsv"
    texts = english_texts(table)
    failures, checked = [], 0
    with tempfile.TemporaryDirectory(prefix="prompt_speech_") as scratch_name:
        scratch = pathlib.Path(scratch_name)
        with concurrent.futures.ThreadPoolExecutor(max_workers=os.cpu_count() or 2) as pool:
            futures = {}
            for group, pattern in GROUPS.items():
                names = sorted(name for name in texts if re.fullmatch(pattern, name))
                if not names:
                    failures.append(f"{group}: no prompt in the table")
                    continue
                jsgf = scratch / (group.replace(" ", "_") + ".jsgf")
                jsgf.write_text(grammar({words_of(texts[name]) for name in names}))
                for name in names:
                    wav = prompts / (name + ".wav")
                    if not wav.exists():
                        failures.append(f"{group}: {wav} is missing")
                        continue
                    futures[pool.submit(heard, wav, jsgf, scratch)] = (group, name, words_of(texts[name]))
            for future in concurrent.futures.as_completed(futures):
                group, name, expected = futures[future]
                checked += 1
                got = future.result()
                if got != expected:
                    failures.append(f"{group}: {name}.wav says {expected!r}, heard {got!r}")
    for failure in sorted(failures):
        print(failure)
    print(f"{checked} prompts heard, {len(failures)} wrong")
    return 1 if failures or checked == 0 else 0


if __name__ == "__main__":
    sys.exit(main())
