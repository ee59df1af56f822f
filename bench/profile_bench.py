#!/usr/bin/python3
"""Measures what a voice profile does to the dictation: word errors with a
profile against without, on a real reader (leave one out) and on a synthetic
voice, the time `dictation-profile train` takes, and the CPU and start-up of
the dictation with a profile against without. Writes its own section of
docs/benchmarks.md and prints the table.

Usage: bench/profile_bench.py DICTATION DICTATION_PROFILE OUTPUT_FOLDER [--runs N] [--keep DIR]
The PULSE_SERVER variable must name a server whose default source is the
monitor of the sink that paplay plays into (scripts/bench-profile starts one).
The program sees the profile under XDG_DATA_HOME, so each dictation is given
a folder of its own: one that holds a trained profile, or an empty one.
"""

import argparse
import contextlib
import json
import os
import platform
import re
import shutil
import statistics
import subprocess
import tempfile
import threading
import time
import wave

from run_bench import (PAUSE_SECONDS, RECORDINGS, Dictation, cpu_per_speech_second, join,
                       load_recordings, paused_words, summary, word_errors, write_samples)

SENTENCES = os.path.join(os.path.dirname(os.path.abspath(__file__)), "profile_sentences.txt")
TRAINED_SENTENCES = 20
LANGUAGE = "en-US"
# The fewest recordings the trainer takes.
MINIMUM_RECORDINGS = 5
# CPU per second varies by a tenth between two dictations of the same audio,
# and "start" to the "start" event is a few milliseconds: several pairs a run.
CPU_PAIRS_PER_RUN = 2
STARTS_PER_RUN = 4
SECTION = "## Voice profile"


def raw_transcripts():
    """The LibriVox recordings with their words as read ("mister" too): what
    the trainer is told was said. Scoring uses load_recordings's words."""
    rows = {}
    with open(os.path.join(RECORDINGS, "transcription")) as lines:
        for line in lines:
            words, name = line.rsplit("(", 1)
            text = words.replace("<s>", "").replace("</s>", "").split()
            rows[os.path.join(RECORDINGS, name.strip().rstrip(")") + ".wav")] = " ".join(text)
    return rows


def read_sentences(path=SENTENCES):
    with open(path) as lines:
        return [line.strip() for line in lines if line.strip() and not line.startswith("#")]


def synthesise(sentences, folder):
    """One eSpeak NG recording for each sentence, at eSpeak's own rate."""
    paths = []
    for number, sentence in enumerate(sentences):
        path = os.path.join(folder, f"sentence-{number:02d}.wav")
        subprocess.run(["espeak-ng", "-v", "en-us", "-w", path, sentence], check=True)
        paths.append(path)
    return paths


def join_recordings(paths, pause, out):
    """The recordings one after another, `pause` seconds of silence after
    each, in one file of their own (shared) format."""
    with wave.open(paths[0]) as first:
        params = first.getparams()
    silence = bytes(int(pause * params.framerate) * params.nchannels * params.sampwidth)
    with wave.open(out, "wb") as joined:
        joined.setparams(params)
        for path in paths:
            with wave.open(path) as clip:
                assert clip.getparams()[:3] == params[:3], f"{path} is not in {paths[0]}'s format"
                joined.writeframes(clip.readframes(clip.getnframes()))
            joined.writeframes(silence)


def words_of(text):
    return text.lower().split()


class TrainingFailed(RuntimeError):
    pass


def train(trainer, pairs, home, folder):
    """`dictation-profile train` on `pairs` (recording, what was said), the
    profile written under `home` as XDG_DATA_HOME. The recordings are copied
    beside the list, which names them relative to its folder. Returns the
    wall and CPU seconds of the trainer with every process it waited for, and
    how many recordings the profile says it was made from (the trainer
    leaves out those it cannot align with their words)."""
    os.makedirs(folder)
    os.makedirs(home, exist_ok=True)
    with open(os.path.join(folder, "pairs.tsv"), "w") as tsv:
        for number, (path, text) in enumerate(pairs):
            name = f"{number:02d}-{os.path.basename(path)}"
            shutil.copyfile(path, os.path.join(folder, name))
            tsv.write(f"{name}\t{text}\n")
    command = [trainer, "train", os.path.join(folder, "pairs.tsv"), "--language", LANGUAGE]
    with open(os.path.join(folder, "stdout"), "w+") as out, \
            open(os.path.join(folder, "stderr"), "w+") as err:
        started = time.monotonic()
        process = subprocess.Popen(command, stdout=out, stderr=err, stdin=subprocess.DEVNULL,
                                   env={**os.environ, "XDG_DATA_HOME": home})
        _, status, usage = os.wait4(process.pid, 0)
        wall = time.monotonic() - started
        process.returncode = os.waitstatus_to_exitcode(status)
        out.seek(0)
        err.seek(0)
        said, complained = out.read(), err.read()
    written = os.path.join(home, "dictation")
    if process.returncode != 0 or not os.path.isdir(written) or not os.listdir(written):
        raise TrainingFailed(f"{' '.join(command)} (XDG_DATA_HOME={home}) exited "
                             f"{process.returncode}, wrote {sorted(os.listdir(home))}\n"
                             f"stdout:\n{said}\nstderr:\n{complained}")
    shown = subprocess.run([trainer, "show", "--language", LANGUAGE], capture_output=True, text=True,
                           env={**os.environ, "XDG_DATA_HOME": home})
    kept = re.search(r"from (\d+) recordings", shown.stdout)
    return wall, usage.ru_utime + usage.ru_stime, int(kept.group(1)) if kept else float("nan")


def enough(pairs):
    """The pairs listed as many whole times as the trainer's minimum needs:
    each recording counted the same number of times leaves the speaker's
    mean and the transform's least-squares estimate as one listing gives."""
    times = -(-MINIMUM_RECORDINGS // len(pairs))
    return pairs * times


@contextlib.contextmanager
def seeing(home):
    """Dictations started inside see the profile under `home`."""
    before = os.environ.get("XDG_DATA_HOME")
    os.environ["XDG_DATA_HOME"] = home
    try:
        yield
    finally:
        if before is None:
            del os.environ["XDG_DATA_HOME"]
        else:
            os.environ["XDG_DATA_HOME"] = before


def in_turns(run, first, second):
    return (first, second) if run % 2 == 0 else (second, first)


def start_up(binary):
    """Launch to "ready", and "start" to the "start" event, in milliseconds,
    from one fresh process."""
    process = Dictation(binary)
    ready_at, _ = process.read_until(lambda e: e["ev"] == "ready")
    sent = process.now()
    process.send({"cmd": "start", "lang": LANGUAGE})
    start_at, _ = process.read_until(lambda e: e["ev"] == "start")
    process.finish()
    return ready_at * 1000, (start_at - sent) * 1000


class LoadWatch:
    """The machine's one-minute load average every five seconds while the
    `with` lasts."""

    def __init__(self):
        self.samples, self.done = [], threading.Event()

    def _run(self):
        while True:
            with open("/proc/loadavg") as loadavg:
                self.samples.append(float(loadavg.read().split()[0]))
            if self.done.wait(5):
                return

    def __enter__(self):
        self.thread = threading.Thread(target=self._run, daemon=True)
        self.thread.start()
        return self

    def __exit__(self, *_):
        self.done.set()
        self.thread.join()


def measure(binary, trainer, runs, folder):
    recordings = load_recordings()
    said = raw_transcripts()
    none = os.path.join(folder, "none")
    os.makedirs(none)
    figures = {key: [] for key in (
        "loo_with", "loo_without", "synthetic_with", "synthetic_without", "synthetic_off",
        "train_wall", "train_cpu", "train_kept", "loo_kept", "cpu_with", "cpu_without", "cpu_other", "voice_cpu_with", "voice_cpu_without", "ready_with",
        "ready_without", "start_with", "start_without")}
    per_recording = {path: {"with": [], "without": []} for path, _ in recordings}

    # Leave one out: each recording's profile is trained on the other four.
    loo_homes = {}
    for number, (path, _) in enumerate(recordings):
        others = [(other, said[other]) for other, _ in recordings if other != path]
        home = os.path.join(folder, f"reader-{number}")
        wall, _, kept = train(trainer, enough(others), home,
                              os.path.join(folder, f"reader-{number}-pairs"))
        figures["loo_kept"].append(kept)
        loo_homes[path] = home
        print(f"reader profile {number + 1} of {len(recordings)}: {wall:.1f} s, made from {kept} "
              f"of {len(enough(others))} recordings", flush=True)

    sentences = read_sentences()
    os.makedirs(os.path.join(folder, "voice"))
    voice = synthesise(sentences, os.path.join(folder, "voice"))
    trained = list(zip(voice[:TRAINED_SENTENCES], sentences[:TRAINED_SENTENCES]))
    tested = voice[TRAINED_SENTENCES:]
    tested_words = [w for s in sentences[TRAINED_SENTENCES:] for w in words_of(s)]
    tested_file = os.path.join(folder, "voice-tested.wav")
    join_recordings(tested, PAUSE_SECONDS, tested_file)

    # The same five sentences back to back, for the CPU of a voice with its
    # own profile.
    voice_file = os.path.join(folder, "voice-continuous.wav")
    join_recordings(tested, 0, voice_file)
    with wave.open(voice_file) as joined:
        voice_seconds = joined.getnframes() / joined.getframerate()

    continuous, _ = join([path for path, _ in recordings], 0)
    continuous_file = os.path.join(folder, "continuous.wav")
    write_samples(continuous_file, continuous)
    seconds = len(continuous) / 16000

    for run in range(runs):
        # A fresh profile of the synthetic voice each run: its training time,
        # then the rows that use it.
        home = os.path.join(folder, f"voice-{run}")
        wall, cpu, kept = train(trainer, trained, home, os.path.join(folder, f"voice-{run}-pairs"))
        figures["train_wall"].append(wall)
        figures["train_cpu"].append(cpu)
        figures["train_kept"].append(kept)

        # The reader, each recording dictated as run_bench dictates: once
        # with the profile that never heard it, once with none.
        totals = {"with": 0, "without": 0}
        for number, (path, reference) in enumerate(recordings):
            for side in in_turns(run + number, "with", "without"):
                with seeing(loo_homes[path] if side == "with" else none):
                    errors = word_errors(reference, paused_words(binary, path, {}))
                per_recording[path][side].append(errors)
                totals[side] += errors
        figures["loo_with"].append(totals["with"])
        figures["loo_without"].append(totals["without"])

        # The synthetic voice's five unheard sentences with 2.5 s pauses:
        # with its profile, with none, and with the profile there but
        # refused in "start".
        sides = in_turns(run, "with", "without") + ("off",)
        for side in sides:
            with seeing(none if side == "without" else home):
                options = {"profile": False} if side == "off" else {}
                hypothesis = paused_words(binary, tested_file, options)
            figures[f"synthetic_{side}"].append(word_errors(tested_words, hypothesis))

        # CPU per second of audio on the reader's recordings back to back,
        # with a profile of the reader (the one made from all but the first
        # recording) and without, and with the synthetic voice's profile, a
        # voice other than the one heard; on the synthetic voice's five
        # sentences back to back, with its own profile and without; and
        # start-up, with the synthetic voice's profile and without.
        reader_home = loo_homes[recordings[0][0]]
        for turn in range(CPU_PAIRS_PER_RUN):
            for side in in_turns(run + turn, "with", "without") + ("other",):
                with seeing({"with": reader_home, "without": none, "other": home}[side]):
                    figures[f"cpu_{side}"].append(
                        cpu_per_speech_second(binary, continuous_file, seconds, {})[0])
            for side in in_turns(run + turn, "with", "without"):
                with seeing(home if side == "with" else none):
                    figures[f"voice_cpu_{side}"].append(
                        cpu_per_speech_second(binary, voice_file, voice_seconds, {})[0])
        for turn in range(STARTS_PER_RUN):
            for side in in_turns(run + turn, "with", "without"):
                with seeing(home if side == "with" else none):
                    ready, start = start_up(binary)
                figures[f"ready_{side}"].append(ready)
                figures[f"start_{side}"].append(start)
        print(f"run {run + 1} of {runs}: reader {totals['with']} against {totals['without']} "
              f"errors, synthetic {figures['synthetic_with'][-1]} against "
              f"{figures['synthetic_without'][-1]}, trained in {wall:.1f} s from {kept} recordings",
              flush=True)
    reference_words = sum(len(words) for _, words in recordings)
    return figures, per_recording, recordings, reference_words, len(tested_words)


def section(figures, per_recording, recordings, reference_words, synthetic_words, runs, load):
    med = lambda key: statistics.median(figures[key])

    def cell(key, unit="", digits=0):
        s = summary(figures[key])
        unit = f" {unit}" if unit else ""
        return f"{s['median']:.{digits}f}{unit} ({s['min']:.{digits}f}–{s['max']:.{digits}f})"

    def ratio(with_key, without_key):
        return med(with_key) / med(without_key) if med(without_key) else float("nan")

    def verdict(ok):
        return "met" if ok else "**not met**"

    loo = ratio("loo_with", "loo_without")
    synthetic = ratio("synthetic_with", "synthetic_without")
    off = ratio("synthetic_off", "synthetic_without")
    cpu = ratio("cpu_with", "cpu_without")
    other_cpu = ratio("cpu_other", "cpu_without")
    voice_cpu = ratio("voice_cpu_with", "voice_cpu_without")
    start = ratio("start_with", "start_without")
    ready = ratio("ready_with", "ready_without")
    # "profile": false should decode as no profile does.
    off_as_without = abs(med("synthetic_off") - med("synthetic_without")) < \
        abs(med("synthetic_off") - med("synthetic_with")) or med("synthetic_with") == med("synthetic_without")
    rows = [
        (f"word errors, the reader's five recordings ({reference_words} words), each with a profile "
         "trained on the other four", "≤ 0.85 × without", cell("loo_with"), cell("loo_without"),
         f"{loo:.2f}", verdict(loo <= 0.85)),
        (f"word errors, five unheard sentences of the synthetic voice ({synthetic_words} words), "
         "profile trained on twenty", "≤ 0.7 × without", cell("synthetic_with"),
         cell("synthetic_without"), f"{synthetic:.2f}", verdict(synthetic <= 0.7)),
        ("… the same with the profile there and \"profile\":false in \"start\"", "as without",
         cell("synthetic_off"), cell("synthetic_without"), f"{off:.2f}", verdict(off_as_without)),
        ("`dictation-profile train`, twenty synthetic sentences: wall seconds", "≤ 60 s",
         cell("train_wall", "s", 1), "—", "—", verdict(med("train_wall") <= 60)),
        ("… CPU seconds (the trainer and the tools it runs)", "≤ 60 s", cell("train_cpu", "s", 1),
         "—", "—", verdict(med("train_cpu") <= 60)),
        (f"… recordings the profile was made from, of the {TRAINED_SENTENCES} given", "—",
         cell("train_kept"), "—", "—", "—"),
        ("recordings each reader profile was made from, of the four listed twice", "—",
         cell("loo_kept"), "—", "—", "—"),
        ("CPU seconds per second of audio, the reader's recordings back to back, with a profile "
         "of the reader", "≤ 1.05 × without",
         cell("cpu_with", "", 3), cell("cpu_without", "", 3), f"{cpu:.3f}", verdict(cpu <= 1.05)),
        ("… the same with the synthetic voice's profile: a voice other than the one heard", "—",
         cell("cpu_other", "", 3), cell("cpu_without", "", 3), f"{other_cpu:.3f}", "—"),
        ("… the synthetic voice's five unheard sentences back to back: the voice with its own "
         "profile", "≤ 1.05 × without", cell("voice_cpu_with", "", 3),
         cell("voice_cpu_without", "", 3), f"{voice_cpu:.3f}", verdict(voice_cpu <= 1.05)),
        ("\"start\" command to \"start\" event (model loading)", "≤ 1.05 × without",
         cell("start_with", "ms", 1), cell("start_without", "ms", 1), f"{start:.3f}",
         verdict(start <= 1.05)),
        ("process start to \"ready\", which comes before any command: how far two start-up "
         "figures of the same work differ", "—", cell("ready_with", "ms", 1),
         cell("ready_without", "ms", 1), f"{ready:.3f}", "—"),
    ]
    starts = len(figures["start_with"])
    lines = [
        SECTION,
        "",
        f"Written by `scripts/bench-profile`; do not edit by hand. {runs} run{'s' * (runs != 1)}; each figure is "
        "the median with the smallest and largest in brackets (the start-up rows "
        f"{starts} starts each, {STARTS_PER_RUN} a run; the CPU rows {len(figures['cpu_with'])} "
        f"dictations each, {CPU_PAIRS_PER_RUN} a run). Word errors are counts, summed over the "
        "recordings of a run.",
        "",
        f"Machine: {platform.machine()}, {os.cpu_count()} cores, {platform.platform()}; measured "
        f"{time.strftime('%Y-%m-%d %H:%M UTC', time.gmtime())}; one-minute load average during "
        f"the run {statistics.median(load):.2f} median ({min(load):.2f}–{max(load):.2f}), "
        "the benchmark's own work included.",
        "",
        "| figure | bar | with a profile | without | with ÷ without | bar |",
        "|---|---|---|---|---|---|",
    ]
    lines += ["| " + " | ".join(row) + " |" for row in rows]
    lines += [
        "",
        "Leave one out, each recording's word errors (median of the runs):",
        "",
        "| recording | words | with its profile | without |",
        "|---|---|---|---|",
    ]
    for path, words in recordings:
        errors = per_recording[path]
        lines.append(f"| {os.path.basename(path)[:-4]} | {len(words)} | "
                     f"{statistics.median(errors['with']):g} | {statistics.median(errors['without']):g} |")
    lines += [
        "",
        "How: every dictation is the release program run as a host runs it, the recording played "
        "in real time into the private sound server, scored as the main table scores word errors "
        "(`paused_words` and `word_errors` of bench/run_bench.py: lower-cased finals against the "
        "reference, \"mister\" read as \"mr\"). The program finds a profile under "
        "`XDG_DATA_HOME`: the runs with a profile point it at the folder the trainer wrote, the "
        "runs without at an empty folder. With and without take turns, so that neither is always "
        "first. The reader's profiles are trained once, before the runs, each on four of the five "
        "LibriVox recordings with their words as read; the trainer takes five recordings at "
        "least, so the four are listed twice (each counted the same, which leaves the speaker's "
        "mean and the transform's estimate as one listing gives). The synthetic voice is eSpeak "
        "NG's `en-us` reading the sentences of bench/profile_sentences.txt at its own 22.05 kHz; "
        "the first twenty train a new profile at the start of each run, whose wall and CPU time "
        "(os.wait4: the trainer and every tool it waited for) are the training rows; the last "
        "five, joined with 2.5 s pauses, are dictated with it, without a profile, and with it "
        "present but `\"profile\":false` in `start`. The first CPU row is the main table's CPU per "
        "second of speech (the five LibriVox recordings back to back, the process's user and "
        "system time over the playback), with the reader's profile made from all but the first "
        "recording against none; the next, with the synthetic voice's profile: a profile of "
        "another voice than the one it hears, which widens the search; the third measures the same on "
        "the synthetic voice's five unheard sentences back to back, the voice with its own "
        "profile. The start-up rows are fresh processes as in the main table.",
    ]
    return "\n".join(lines) + "\n"


def write_section(text, folder):
    """Puts `text` in benchmarks.md in place of the section it had, or at the end."""
    path = os.path.join(folder, "benchmarks.md")
    lines = open(path).read().splitlines(keepends=True) if os.path.exists(path) else []
    begin = next((i for i, line in enumerate(lines) if line.rstrip() == SECTION), None)
    if begin is None:
        if lines and lines[-1].strip():
            lines.append("\n")
        lines.append(text)
    else:
        end = next((i for i in range(begin + 1, len(lines)) if lines[i].startswith("## ")), len(lines))
        following = ["\n"] if end < len(lines) else []
        lines[begin:end] = [text] + following
    with open(path, "w") as out:
        out.write("".join(lines))


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("binary")
    parser.add_argument("trainer")
    parser.add_argument("output")
    parser.add_argument("--runs", type=int, default=5)
    parser.add_argument("--keep", help="a folder to keep the recordings, lists, logs and profiles in")
    arguments = parser.parse_args()
    binary, trainer = os.path.abspath(arguments.binary), os.path.abspath(arguments.trainer)
    with LoadWatch() as load, (contextlib.nullcontext(arguments.keep) if arguments.keep
                               else tempfile.TemporaryDirectory()) as folder:
        os.makedirs(folder, exist_ok=True)
        figures, *rest = measure(binary, trainer, arguments.runs, folder)
        with open(os.path.join(folder, "figures.json"), "w") as out:
            json.dump({"figures": figures, "per_recording": rest[0], "load": load.samples}, out,
                      indent=1)
    text = section(figures, *rest, arguments.runs, load.samples)
    os.makedirs(arguments.output, exist_ok=True)
    write_section(text, arguments.output)
    print(text)


if __name__ == "__main__":
    main()
