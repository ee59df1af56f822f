#!/usr/bin/python3
"""Measures the dictation process against Debian's pocketsphinx_continuous.

Drives the release binary as a host does, with recordings played into a
private sound server, time-stamps every event line on arrival, and writes
docs/benchmarks.md with a timeline picture beside it. Every figure of ours is
set next to the peer's on the same audio where the peer has one.

Usage: bench/run_bench.py BINARY MICRO_BENCH OFFLINE_DECODE OUTPUT_FOLDER [--runs N]
The PULSE_SERVER variable must name a server whose default source is the
monitor of the sink that paplay plays into (scripts/bench starts one).
"""

import argparse
import json
import os
import platform
import re
import statistics
import subprocess
import tempfile
import textwrap
import threading
import time
import wave
from array import array

from thread_split import process_cpu, server_pid, threads

RECORDINGS = "/usr/share/pocketsphinx/test/data/librivox"
DICTIONARY = "/usr/share/pocketsphinx/model/en-us/cmudict-en-us.dict"
# Words of the recordings that the model alone gets wrong ("crudely",
# "oldest those", "many watts"), named as a host would name them.
MISHEARD = ["prudently", "ill disposed", "than he was"]
PAUSE_SECONDS = 2.5
TICKS = os.sysconf("SC_CLK_TCK")


def load_recordings():
    rows = []
    with open(os.path.join(RECORDINGS, "transcription")) as lines:
        for line in lines:
            match = re.search(r"<s>\s*(.*?)\s*</s>\s*\((.+)\)", line)
            if match:
                words = ["mr" if w == "mister" else w for w in match.group(1).split()]
                rows.append((os.path.join(RECORDINGS, match.group(2) + ".wav"), words))
    return rows


def read_samples(path):
    with wave.open(path) as wav:
        assert wav.getframerate() == 16000 and wav.getnchannels() == 1 and wav.getsampwidth() == 2
        return array("h", wav.readframes(wav.getnframes()))


def write_samples(path, samples):
    with wave.open(path, "wb") as wav:
        wav.setnchannels(1)
        wav.setsampwidth(2)
        wav.setframerate(16000)
        wav.writeframes(samples.tobytes())


def speech_end(samples):
    """Seconds from the start of `samples` to the end of its last speech: the
    last 20 ms window louder than a tenth of the loudest window."""
    window = 320
    levels = [max(abs(s) for s in samples[i:i + window]) for i in range(0, len(samples), window)]
    threshold = max(levels) / 10
    last = max(i for i, level in enumerate(levels) if level >= threshold)
    return (last + 1) * window / 16000


def join(clips, pause):
    """One recording of `clips` with `pause` seconds of silence after each,
    and the end of speech of each clip in seconds from the start."""
    joined = array("h")
    ends = []
    for clip in clips:
        samples = read_samples(clip)
        ends.append(len(joined) / 16000 + speech_end(samples))
        joined.extend(samples)
        joined.extend(array("h", bytes(int(pause * 16000) * 2)))
    return joined, ends


def word_errors(reference, hypothesis):
    """Levenshtein distance between two word lists."""
    previous = list(range(len(hypothesis) + 1))
    for i, ref in enumerate(reference, 1):
        current = [i]
        for j, hyp in enumerate(hypothesis, 1):
            current.append(min(previous[j] + 1, current[j - 1] + 1, previous[j - 1] + (ref != hyp)))
        previous = current
    return previous[-1]


class Dictation:
    """The process under test. A thread of its own reads the output, so every
    event is time-stamped the moment it arrives, whatever the driver is doing."""

    def __init__(self, binary):
        self.started = time.monotonic()
        self.process = subprocess.Popen([binary], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                        stderr=subprocess.DEVNULL, bufsize=0)
        self.events = []  # (seconds since launch, event)
        self.cursor = 0  # the next event `read_until` looks at
        self.arrived = threading.Condition()
        threading.Thread(target=self._read, daemon=True).start()

    def _read(self):
        for line in self.process.stdout:
            at = time.monotonic() - self.started
            with self.arrived:
                self.events.append((at, json.loads(line)))
                self.arrived.notify_all()

    def send(self, command):
        self.process.stdin.write((json.dumps(command) + "\n").encode())

    def read_until(self, accept, limit=60):
        """The next event that `accept` takes, with its time; the events before
        it are passed over (they stay in `events`)."""
        deadline = time.monotonic() + limit
        with self.arrived:
            while True:
                while self.cursor < len(self.events):
                    at, event = self.events[self.cursor]
                    self.cursor += 1
                    if accept(event):
                        return at, event
                if not self.arrived.wait(timeout=max(0, deadline - time.monotonic())):
                    raise RuntimeError("no such event in time")

    def cpu_seconds(self):
        with open(f"/proc/{self.process.pid}/stat") as stat:
            fields = stat.read().rsplit(")", 1)[1].split()
        return (int(fields[11]) + int(fields[12])) / TICKS

    def peak_memory_mb(self):
        with open(f"/proc/{self.process.pid}/status") as status:
            return int(re.search(r"VmHWM:\s+(\d+)", status.read()).group(1)) / 1024

    def finish(self):
        self.send({"cmd": "stop"})
        self.read_until(lambda e: e["ev"] == "end")
        self.process.stdin.close()
        self.process.wait(timeout=10)

    def now(self):
        return time.monotonic() - self.started


def play(path):
    subprocess.run(["paplay", path], check=True)


def peer(path):
    """pocketsphinx_continuous on a file: its words, CPU seconds and peak MB."""
    started = os.times()
    result = subprocess.run(["pocketsphinx_continuous", "-infile", path, "-logfn", "/dev/null"],
                            capture_output=True, text=True, check=True)
    ended = os.times()
    cpu = (ended.children_user - started.children_user) + (ended.children_system - started.children_system)
    return result.stdout.split(), cpu


def peer_peak_memory(path):
    with tempfile.NamedTemporaryFile("r") as report:
        subprocess.run(["/usr/bin/time", "-f", "%M", "-o", report.name, "pocketsphinx_continuous",
                        "-infile", path, "-logfn", "/dev/null"], capture_output=True, check=True)
        return int(report.read().strip()) / 1024


def summary(values):
    values = sorted(values)
    p95 = values[min(len(values) - 1, round(0.95 * (len(values) - 1)))]
    return {"median": statistics.median(values), "min": values[0], "max": values[-1], "p95": p95,
            "n": len(values)}


def offline(offline_decode, path):
    """Our own decoder on a whole file at once: its figures as a dictionary."""
    result = subprocess.run([offline_decode, path], capture_output=True, text=True, check=True)
    return json.loads(result.stdout)


# What a host asks for besides the transcript, all of it.
DETAILS = {"alternatives": 5, "words": True, "speechEvents": True}


def hundred_phrases():
    """The misheard phrases and 97 words of the dictionary that the
    recordings do not say, a hundred in all."""
    with open(DICTIONARY, encoding="latin-1") as lines:
        words = [line.split()[0] for line in lines if "(" not in line.split()[0]]
    chosen = [w for w in words[::len(words) // 120] if w.isalpha()][:100 - len(MISHEARD)]
    return MISHEARD + chosen


def cpu_per_speech_second(binary, path, seconds, start_options):
    """CPU seconds of the process per second of `path`, played once the model
    (and any phrases) are in, with the thread split."""
    process = Dictation(binary)
    process.send({"cmd": "start", "lang": "en-US", **start_options})
    process.read_until(lambda e: e["ev"] == "start")
    time.sleep(1.5)
    before = process.cpu_seconds()
    split_before, server_before = threads(process.process.pid), process_cpu(server_pid())
    play(path)
    cpu = (process.cpu_seconds() - before) / seconds
    split, server = threads(process.process.pid), process_cpu(server_pid())
    used = {name: split[name] - split_before[name] for name in split}
    process.finish()
    return cpu, used, (server - server_before) / seconds


def paused_words(binary, path, start_options):
    """The finals of a dictation of `path`, lower-cased words."""
    process = Dictation(binary)
    process.send({"cmd": "start", "lang": "en-US", **start_options})
    process.read_until(lambda e: e["ev"] == "start")
    time.sleep(1.5)
    play(path)
    time.sleep(0.5)
    process.finish()
    finals = [e for _, e in process.events if e["ev"] == "result" and e["isFinal"]]
    return " ".join(e["transcript"] for e in finals).lower().split()


def words_found(reference, hypothesis):
    """How many of the `reference` words `hypothesis` holds, each heard word
    counted once."""
    left = {}
    for word in hypothesis:
        left[word] = left.get(word, 0) + 1
    found = 0
    for word in reference:
        if left.get(word, 0) > 0:
            left[word] -= 1
            found += 1
    return found


class CpuHogs:
    """Processes that only burn CPU, for as long as the `with` lasts."""

    def __init__(self, count):
        self.count = count

    def __enter__(self):
        self.hogs = [subprocess.Popen(["python3", "-c", "while True: pass"]) for _ in range(self.count)]
        return self

    def __exit__(self, *_):
        for hog in self.hogs:
            hog.kill()
            hog.wait()


class Starver:
    """Stops `pid` 470 ms of every 500 ms for as long as the `with` lasts."""

    def __init__(self, pid):
        self.pid, self.done = pid, threading.Event()

    def _run(self):
        while not self.done.is_set():
            os.kill(self.pid, 19)  # SIGSTOP
            time.sleep(0.47)
            os.kill(self.pid, 18)  # SIGCONT
            time.sleep(0.03)

    def __enter__(self):
        self.thread = threading.Thread(target=self._run)
        self.thread.start()
        return self

    def __exit__(self, *_):
        self.done.set()
        self.thread.join()
        os.kill(self.pid, 18)


def kept_words(binary, path, reference, speech_end, hogs=0, starve=False):
    """Reference words in the finals of a dictation of `path` stopped 0.3 s
    after its speech ends: on an idle machine, beside `hogs` CPU-bound loops,
    or with the process starved while the recording plays. Also the wait
    from "stop" to "end"."""
    process = Dictation(binary)
    process.send({"cmd": "start", "lang": "en-US"})
    process.read_until(lambda e: e["ev"] == "start")
    time.sleep(1.5)  # the model is in
    with CpuHogs(hogs):
        played_at = time.monotonic()
        if starve:
            with Starver(process.process.pid):
                play(path)
        else:
            play(path)
        time.sleep(max(0.0, played_at + speech_end + 0.3 - time.monotonic()))
        stopped = process.now()
        process.send({"cmd": "stop"})
        ended, _ = process.read_until(lambda e: e["ev"] == "end")
    process.process.stdin.close()
    process.process.wait(timeout=10)
    finals = [e for _, e in process.events if e["ev"] == "result" and e["isFinal"]]
    hypothesis = " ".join(e["transcript"] for e in finals).lower().split()
    return words_found(reference, hypothesis), ended - stopped


def first_level(binary):
    """Milliseconds from the "start" event to the first "level", with the
    input delivering audio from the start as a microphone does: a silent
    stream keeps the private server's sink running, which otherwise sends its
    monitor's first audio only after its idle latency of up to 2 s (and the
    stream's own start waits that long: it is given 2.5 s)."""
    silence = subprocess.Popen(["pacat", "--playback", "--raw", "--format=s16le", "--rate=48000",
                                "--channels=2", "--latency-msec=20"], stdin=subprocess.PIPE)
    feeding = threading.Event()

    def feed():
        chunk = bytes(48000 * 4 // 50)
        while not feeding.is_set():
            silence.stdin.write(chunk)
            silence.stdin.flush()

    feeder = threading.Thread(target=feed)
    feeder.start()
    try:
        time.sleep(2.5)
        process = Dictation(binary)
        process.send({"cmd": "start", "lang": "en-US", "levels": True})
        start_at, _ = process.read_until(lambda e: e["ev"] == "start")
        level_at, _ = process.read_until(lambda e: e["ev"] == "level")
        process.finish()
    finally:
        feeding.set()
        feeder.join()
        silence.kill()
        silence.wait()
    return (level_at - start_at) * 1000


def answer_ms(binary, command, ev):
    """Milliseconds from a question, sent to a fresh process as soon as it is
    ready, to its answer: a host that starts the program only to ask."""
    process = Dictation(binary)
    process.read_until(lambda e: e["ev"] == "ready")
    sent = process.now()
    process.send(command)
    answered_at, answer = process.read_until(lambda e: e["ev"] == ev)
    process.process.stdin.close()
    process.read_until(lambda e: e["ev"] == "end")
    process.process.wait(timeout=10)
    return (answered_at - sent) * 1000, answer


def start_ms(binary, options):
    """Milliseconds from "start" to the "start" event in a fresh process."""
    process = Dictation(binary)
    process.read_until(lambda e: e["ev"] == "ready")
    sent = process.now()
    process.send({"cmd": "start", "lang": "en-US", **options})
    start_at, _ = process.read_until(lambda e: e["ev"] == "start")
    process.finish()
    return (start_at - sent) * 1000


def questions(binary, figures, run):
    """The two questions, and a start on the input they name beside one on the
    default, in turns so that neither is always first."""
    available, _ = answer_ms(binary, {"cmd": "available", "langs": ["en-US", "fr-FR"]}, "available")
    figures["available"].append(available)
    listed, answer = answer_ms(binary, {"cmd": "devices"}, "devices")
    figures["devices"].append(listed)
    default = [d["id"] for d in answer["devices"] if d["default"]][0]
    pair = {}
    for options in (({}, {"device": default}) if run % 2 == 0 else ({"device": default}, {})):
        pair[bool(options)] = start_ms(binary, options)
    figures["start_plain"].append(pair[False])
    figures["start_device"].append(pair[True])


def whole_process(binary, path):
    """CPU seconds of a whole dictation process, launch to exit, model load
    included, dictating `path`."""
    process = Dictation(binary)
    process.send({"cmd": "start", "lang": "en-US"})
    process.read_until(lambda e: e["ev"] == "start")
    play(path)
    process.send({"cmd": "stop"})
    process.read_until(lambda e: e["ev"] == "end")
    process.process.stdin.close()
    _, _, usage = os.wait4(process.process.pid, 0)
    process.process.returncode = 0
    return usage.ru_utime + usage.ru_stime


def measure(binary, offline_decode, runs, folder):
    recordings = load_recordings()
    clips = [path for path, _ in recordings]
    reference = [word for _, words in recordings for word in words]
    paused, speech_ends = join(clips, PAUSE_SECONDS)
    continuous, _ = join(clips, 0)
    silence = array("h", bytes(16000 * 2 // 2))
    paused_file = os.path.join(folder, "paused.wav")
    continuous_file = os.path.join(folder, "continuous.wav")
    silence_file = os.path.join(folder, "silence.wav")
    write_samples(paused_file, paused)
    write_samples(continuous_file, continuous)
    write_samples(silence_file, silence)
    short, _ = join([clips[1], clips[4]], PAUSE_SECONDS)
    short_file = os.path.join(folder, "short.wav")
    write_samples(short_file, short)
    first_clip = clips[1]  # "he was not an ill disposed young man"
    first_word = recordings[1][1][0]

    figures = {"ready": [], "start": [], "first_word": [], "last_partial": [], "final": [],
               "cpu_speech": [], "cpu_silence": [], "memory": [], "wer": [], "offline": [],
               "whole": [], "load": [], "decoder": [], "capture": [], "main": [], "server": [],
               "cpu_levels": [], "levels_added": [], "cpu_plain_paused": [], "cpu_details": [], "wer_phrases": [], "start_phrases": [], "cpu_phrases": [],
               "kept_idle": [], "kept_load": [], "kept_starved": [], "first_level": [], "stop_wait": [],
               "available": [], "devices": [], "start_plain": [], "start_device": []}
    short_reference = recordings[1][1] + recordings[4][1]
    short_speech_end = speech_end(short)
    phrases = hundred_phrases()
    timeline = None
    for run in range(runs):
        # Launch to ready; "start" to the start event with the model still to load.
        process = Dictation(binary)
        ready_at, _ = process.read_until(lambda e: e["ev"] == "ready")
        figures["ready"].append(ready_at * 1000)
        sent = process.now()
        process.send({"cmd": "start", "lang": "en-US"})
        start_at, _ = process.read_until(lambda e: e["ev"] == "start")
        figures["start"].append((start_at - sent) * 1000)
        # Speech that begins the moment the start event arrives.
        play(first_clip)
        process.read_until(lambda e: e["ev"] == "result" and e["isFinal"])
        first_final = [e for _, e in process.events if e["ev"] == "result" and e["isFinal"]][0]
        figures["first_word"].append(first_final["transcript"].lower().split()[:1] == [first_word])
        process.finish()

        # The paused dictation: latencies after the end of speech, and words.
        process = Dictation(binary)
        process.send({"cmd": "start", "lang": "en-US"})
        process.read_until(lambda e: e["ev"] == "start")
        time.sleep(1.5)  # the model is in
        silence_cpu = process.cpu_seconds()
        time.sleep(10)
        figures["cpu_silence"].append((process.cpu_seconds() - silence_cpu) / 10)
        played_at = process.now()
        play(paused_file)
        time.sleep(0.5)
        figures["memory"].append(process.peak_memory_mb())
        process.finish()
        results = [(at - played_at, e) for at, e in process.events if e["ev"] == "result"]
        finals = [(at, e) for at, e in results if e["isFinal"]]
        # Scored without case: the transcripts are formatted, the references not.
        hypothesis = " ".join(e["transcript"] for _, e in finals).lower().split()
        figures["wer"].append(100 * word_errors(reference, hypothesis) / len(reference))
        if len(finals) == len(speech_ends):
            for (final_at, final), end in zip(finals, speech_ends):
                partials = [at for at, e in results if e["index"] == final["index"] and not e["isFinal"]]
                figures["last_partial"].append((partials[-1] - end) * 1000)
                figures["final"].append((final_at - end) * 1000)
        if timeline is None:
            timeline = (paused, results, speech_ends)

        # CPU while speaking: recordings back to back, no pauses; beside it
        # the same with level events, the two in turns so that neither is
        # always first; then with a hundred phrases.
        seconds = len(continuous) / 16000
        plain, levels = {}, {"levels": True}
        pair = {}
        for options in ((plain, levels) if run % 2 == 0 else (levels, plain)):
            pair[bool(options)] = cpu_per_speech_second(binary, continuous_file, seconds, options)
        (cpu, used, server), (cpu_levels, used_levels, _) = pair[False], pair[True]
        figures["cpu_speech"].append(cpu)
        figures["decoder"].append(used.get("decoder", 0) / seconds)
        figures["capture"].append(used.get("threaded-ml", 0) / seconds)
        figures["main"].append(used.get("dictation", 0) / seconds)
        figures["server"].append(server)
        figures["cpu_levels"].append(cpu_levels)
        # What levels add is carried by the capture thread (the meter) and
        # the main queue (the events); the decoder's share, which varies
        # by a tenth from run to run here, does the same work in both.
        carriers = ("threaded-ml", "dictation")
        added = sum(used_levels.get(n, 0) - used.get(n, 0) for n in carriers) / seconds
        figures["levels_added"].append(added / cpu)
        figures["cpu_phrases"].append(
            cpu_per_speech_second(binary, continuous_file, seconds, {"phrases": phrases})[0])
        # Alternatives, words and speech events, against none, in turns, on
        # the recordings with pauses: the decoder ends its utterance and reads
        # its lattice at each pause, so pauses are where they cost.
        paused_seconds = len(paused) / 16000
        for asked in ((False, True) if run % 2 == 0 else (True, False)):
            options = DETAILS if asked else {}
            cpu_paused = cpu_per_speech_second(binary, paused_file, paused_seconds, options)[0]
            figures["cpu_details" if asked else "cpu_plain_paused"].append(cpu_paused)

        # The start event with a hundred phrases, and the words of the paused
        # dictation when its misheard words are named.
        process = Dictation(binary)
        process.read_until(lambda e: e["ev"] == "ready")
        sent = process.now()
        process.send({"cmd": "start", "lang": "en-US", "phrases": phrases})
        start_at, _ = process.read_until(lambda e: e["ev"] == "start")
        figures["start_phrases"].append((start_at - sent) * 1000)
        process.finish()
        hypothesis = paused_words(binary, paused_file, {"phrases": MISHEARD})
        figures["wer_phrases"].append(100 * word_errors(reference, hypothesis) / len(reference))

        # The same audio decoded offline by our decoder, and its model load.
        decoded = offline(offline_decode, continuous_file)
        figures["offline"].append(decoded["decode_cpu"] / decoded["audio_seconds"])
        figures["load"].append(decoded["load_cpu"] * 1000)

        # A short dictation with pauses, launch to exit.
        figures["whole"].append(whole_process(binary, short_file))

        # Words kept when the recogniser falls behind: the same short
        # dictation stopped 0.3 s after its speech, idle, beside eight
        # CPU-bound loops, and starved; the idle run's wait for "end".
        idle, waited = kept_words(binary, short_file, short_reference, short_speech_end)
        figures["kept_idle"].append(idle)
        figures["stop_wait"].append(waited * 1000)
        loaded, _ = kept_words(binary, short_file, short_reference, short_speech_end, hogs=8)
        figures["kept_load"].append(100 * loaded / max(idle, 1))
        starved, _ = kept_words(binary, short_file, short_reference, short_speech_end, starve=True)
        figures["kept_starved"].append(100 * starved / max(idle, 1))
        figures["first_level"].append(first_level(binary))
        questions(binary, figures, run)

    peer_figures = {"cpu_speech": [], "memory": [], "wer": [], "whole": [], "load": []}
    for run in range(runs):
        _, load_cpu = peer(silence_file)
        peer_figures["load"].append(load_cpu * 1000)
        peer_figures["whole"].append(peer(short_file)[1])
        _, cpu = peer(continuous_file)
        peer_figures["cpu_speech"].append(max(0.0, cpu - load_cpu) / (len(continuous) / 16000))
        words, _ = peer(paused_file)
        words = ["mr" if w == "mister" else w for w in words]
        peer_figures["wer"].append(100 * word_errors(reference, words) / len(reference))
        peer_figures["memory"].append(peer_peak_memory(paused_file))
    return figures, peer_figures, timeline


def draw_timeline(timeline, path):
    import matplotlib
    matplotlib.use("Agg")
    import matplotlib.pyplot as plt

    samples, results, speech_ends = timeline
    window = 320
    times = [i / 16000 for i in range(0, len(samples), window)]
    envelope = [max(abs(s) for s in samples[i:i + window]) / 32768 for i in range(0, len(samples), window)]
    figure, axis = plt.subplots(figsize=(14, 4.5))
    axis.fill_between(times, [-e for e in envelope], envelope, color="#9db4d0", label="audio envelope")
    for end in speech_ends:
        axis.axvline(end, color="#555555", linestyle=":", linewidth=1)
    partial_times = [at for at, e in results if not e["isFinal"]]
    axis.scatter(partial_times, [0.85] * len(partial_times), marker="|", s=120, color="#e08a1e",
                 label="partial result")
    finals = [(at, e) for at, e in results if e["isFinal"]]
    for number, (at, event) in enumerate(finals):
        axis.scatter([at], [0.95], marker="v", s=60, color="#c0392b")
        # Each final's words under the envelope, staggered so neighbours never overlap.
        axis.annotate(textwrap.fill(event["transcript"], 34), (at, 0.95),
                      xytext=(at, -0.45 - 0.3 * (number % 2)), textcoords="data", fontsize=7,
                      ha="right", va="top", color="#c0392b",
                      arrowprops={"arrowstyle": "-", "color": "#e6b0aa", "linewidth": 0.6})
    axis.scatter([], [], marker="v", color="#c0392b", label="final result")
    axis.plot([], [], color="#555555", linestyle=":", label="end of speech")
    axis.set_xlabel("seconds since playback started")
    axis.set_ylim(-1.25, 1.1)
    axis.set_yticks([])
    axis.legend(loc="lower left", fontsize=8, ncol=4)
    axis.set_title("One dictation: recordings with 2.5 s pauses, and the events the host received")
    figure.tight_layout()
    figure.savefig(path, dpi=110)


def micro(micro_bench):
    # The benchmarks write events of their own on standard output: the
    # figures go to a file.
    with tempfile.NamedTemporaryFile("r", suffix=".json") as out:
        subprocess.run([micro_bench, "--benchmark_min_time=0.5", "--benchmark_out_format=json",
                        f"--benchmark_out={out.name}"], capture_output=True, check=True)
        results = json.load(out)["benchmarks"]
    return [(b["name"], b["real_time"], b["time_unit"]) for b in results]


def report(figures, peers, micros, runs, folder):
    def cell(values, unit, digits=0):
        s = summary(values)
        return f"{s['median']:.{digits}f} {unit} ({s['min']:.{digits}f}–{s['max']:.{digits}f})"

    def ratio(ours, theirs):
        return f"{statistics.median(ours) / statistics.median(theirs):.2f}" if theirs else "—"

    def verdict(ok):
        return "met" if ok else "**not met**"

    med = lambda key: statistics.median(figures[key])
    p95 = lambda key: summary(figures[key])["p95"]
    peer_med = lambda key: statistics.median(peers[key])
    rows = [
        ("process start to \"ready\"", "median ≤ 10 ms", cell(figures["ready"], "ms", 1), "—", "—",
         verdict(med("ready") <= 10)),
        ("\"start\" command to \"start\" event (model loading)", "median ≤ 100 ms",
         cell(figures["start"], "ms", 1), "—", "—", verdict(med("start") <= 100)),
        ("first word kept when speech starts at the \"start\" event", "every run",
         f"{sum(figures['first_word'])} of {len(figures['first_word'])} runs", "—", "—",
         verdict(all(figures["first_word"]))),
        ("end of speech to its last partial", "median ≤ 150 ms, p95 ≤ 300 ms",
         cell(figures["last_partial"], "ms") + f", p95 {p95('last_partial'):.0f} ms", "—", "—",
         verdict(med("last_partial") <= 150 and p95("last_partial") <= 300)),
        ("end of speech to its final", "median ≤ 1650 ms", cell(figures["final"], "ms"), "—", "—",
         verdict(med("final") <= 1650)),
        ("CPU seconds per second of speech", "≤ 0.6 × peer and ≤ 1.25 × offline",
         cell(figures["cpu_speech"], "", 3), cell(peers["cpu_speech"], "", 3),
         ratio(figures["cpu_speech"], peers["cpu_speech"]),
         verdict(med("cpu_speech") <= 0.6 * peer_med("cpu_speech")
                 and med("cpu_speech") <= 1.25 * med("offline"))),
        ("… of which the decoder thread", "—", cell(figures["decoder"], "", 3), "—", "—", "—"),
        ("… of which the capture thread", "—", cell(figures["capture"], "", 3), "—", "—", "—"),
        ("… of which the main queue and the rest", "—", cell(figures["main"], "", 3), "—", "—",
         "—"),
        ("the sound server, per second of speech (not in our figure)", "—",
         cell(figures["server"], "", 3), "—", "—", "—"),
        ("our decoder offline on the same audio, per second", "—", cell(figures["offline"], "", 3),
         "—", f"live ÷ offline {med('cpu_speech') / med('offline'):.2f}", "—"),
        ("whole process, short dictation with pauses (load included)", "≤ 0.8 × peer",
         cell(figures["whole"], "s", 2), cell(peers["whole"], "s", 2),
         ratio(figures["whole"], peers["whole"]), verdict(med("whole") <= 0.8 * peer_med("whole"))),
        ("model load, process start to a loaded decoder (CPU)", "≤ 0.6 × peer",
         cell(figures["load"], "ms"), cell(peers["load"], "ms"), ratio(figures["load"], peers["load"]),
         verdict(med("load") <= 0.6 * peer_med("load"))),
        ("CPU seconds per second of silence", "≤ 0.05", cell(figures["cpu_silence"], "", 4), "—", "—",
         verdict(med("cpu_silence") <= 0.05)),
        ("peak resident memory", "≤ 0.85 × peer", cell(figures["memory"], "MB", 1),
         cell(peers["memory"], "MB", 1), ratio(figures["memory"], peers["memory"]),
         verdict(med("memory") <= 0.85 * peer_med("memory"))),
        ("word error rate, five recordings with pauses", "≤ 0.72 × peer",
         cell(figures["wer"], "%", 1), cell(peers["wer"], "%", 1), ratio(figures["wer"], peers["wer"]),
         verdict(med("wer") <= 0.72 * peer_med("wer"))),
        ("word errors with phrases: the same, naming " + ", ".join(f'"{p}"' for p in MISHEARD),
         "below the plain row", cell(figures["wer_phrases"], "%", 1), "—",
         f"with ÷ without {med('wer_phrases') / med('wer'):.2f}",
         verdict(med("wer_phrases") < med("wer"))),
        ("\"start\" command to \"start\" event with 100 phrases", "median ≤ 100 ms",
         cell(figures["start_phrases"], "ms", 1), "—", "—", verdict(med("start_phrases") <= 100)),
        ("CPU seconds per second of speech with 100 phrases", "—", cell(figures["cpu_phrases"], "", 3),
         "—", f"with ÷ without {med('cpu_phrases') / med('cpu_speech'):.2f}", "—"),
        ("CPU seconds per second of speech with level events", "≤ 1.02 × without",
         cell(figures["cpu_levels"], "", 3), "—",
         f"with ÷ without {med('cpu_levels') / med('cpu_speech'):.3f}; "
         f"added by the capture thread and the main queue {100 * med('levels_added'):+.1f} % "
         f"({100 * min(figures['levels_added']):+.1f} to {100 * max(figures['levels_added']):+.1f})",
         verdict(med("levels_added") <= 0.02)),
        ("CPU seconds per second of audio with 5 alternatives, words and speech events, "
         "on the recordings with pauses", "≤ 1.10 × without",
         cell(figures["cpu_details"], "", 3), "—",
         f"without {med('cpu_plain_paused'):.3f}; with ÷ without "
         f"{med('cpu_details') / med('cpu_plain_paused'):.3f}",
         verdict(med("cpu_details") <= 1.10 * med("cpu_plain_paused"))),
        ("words kept beside eight CPU-bound loops, stopped 0.3 s after the speech",
         "median ≥ 95 % of idle", cell(figures["kept_load"], "%"), "—",
         f"idle run keeps {med('kept_idle'):.0f} words", verdict(med("kept_load") >= 95)),
        ("words kept with the process stopped 470 ms of every 500 ms while the speech plays",
         "median ≥ 95 % of idle", cell(figures["kept_starved"], "%"), "—", "—",
         verdict(med("kept_starved") >= 95)),
        ("\"start\" event to the first \"level\", the input delivering audio", "median ≤ 100 ms",
         cell(figures["first_level"], "ms"), "—", "—", verdict(med("first_level") <= 100)),
        ("\"available\" to its answer, asked as the process is ready", "median ≤ 50 ms",
         cell(figures["available"], "ms", 1), "—", "—", verdict(med("available") <= 50)),
        ("\"devices\" to its answer, asked as the process is ready", "median ≤ 50 ms",
         cell(figures["devices"], "ms", 1), "—", "—", verdict(med("devices") <= 50)),
        ("\"start\" naming the default input by its id, to the \"start\" event", "≤ 1.1 × without",
         cell(figures["start_device"], "ms", 1), "—",
         f"without: {cell(figures['start_plain'], 'ms', 1)}; with ÷ without "
         f"{med('start_device') / med('start_plain'):.2f}",
         verdict(med("start_device") <= 1.1 * med("start_plain"))),
        ("\"stop\" to \"end\" on an idle machine", "median ≤ 510 ms (the 0.5 s grace, as before)",
         cell(figures["stop_wait"], "ms"), "—", "—", verdict(med("stop_wait") <= 510)),
    ]
    lines = [
        "# Benchmarks",
        "",
        "Written by `scripts/bench`; do not edit by hand. Each figure is the median of "
        f"{runs} runs, with the smallest and largest in brackets. The peer is Debian's "
        "`pocketsphinx_continuous` (the same engine and model, run on the same audio files).",
        "",
        f"Machine: {platform.machine()}, {os.cpu_count()} cores, {platform.platform()}; "
        f"measured {time.strftime('%Y-%m-%d %H:%M UTC', time.gmtime())}.",
        "",
        "| figure | bar | ours | peer | ours ÷ peer | bar |",
        "|---|---|---|---|---|---|",
    ]
    lines += ["| " + " | ".join(row) + " |" for row in rows]
    lines += [
        "",
        "How: the program runs as a host runs it, its events time-stamped as they arrive; the "
        "recordings are played into a private PulseAudio null sink whose monitor is the default "
        "source. The end of speech is the last 20 ms of each recording louder than a tenth of its "
        "loudest, counted from the moment playback was started, so player start-up counts against "
        "us. CPU is the process's own user and system time over the playback (after the model is "
        "loaded); the peer's CPU is its time on the recordings less its time on a half-second "
        "silent file (its model load). The CPU split comes from each thread's own time in "
        "/proc (the scheduler's count, to the nanosecond) over the same playback (`decoder`, "
        "PulseAudio's `threaded-ml` for capture, the rest); the sound server converts the null sink's 48 kHz stereo to the 16 kHz mono we ask "
        "for, so its CPU over the playback is shown beside ours. The offline row is "
        "`bench/offline_decode`, our decoder with the live path's own loading code and settings, "
        "on the whole file in one call. The whole-process row is the program's CPU from launch to "
        "exit (os.wait4) on two recordings with 2.5 s pauses, played in real time, against the "
        "peer's on the same file. Each run measures plain speech and speech with level "
        "events back to back, in turns; the decoder's time varies by a tenth between any two "
        "runs, more than levels could add, so their cost is judged on what they add to the "
        "threads that carry them (the capture thread measures, the main queue writes), as a "
        "share of the plain figure, with the whole-process ratio beside it. Model load is `offline_decode`'s CPU time from process start to "
        "a loaded decoder against the peer's CPU on the half-second silent file. Memory is the "
        "peak resident set. Word errors are counted on lower-cased words, as the transcripts "
        "are formatted (a capital first letter, \"I\"). The words-kept rows dictate the same two "
        "recordings with a 2.5 s pause, stopped 0.3 s after the end of their speech, and count the "
        "reference words the finals hold against an idle run of the same program in the same "
        "round: once beside eight CPU-bound Python loops (both cores busy four times over) from "
        "the start of playback to the end, once with the process stopped (SIGSTOP) for 470 ms of "
        "every 500 ms while the recording plays. The idle run gives the stop-to-end wait. The "
        "first-level row keeps a silent stream playing into the sink, so that its monitor "
        "delivers audio from the start as a microphone does.",
        "",
        "![timeline](timeline.png)",
        "",
        "## Hot paths (Google Benchmark)",
        "",
        "| path | time per call |",
        "|---|---|",
    ]
    lines += [f"| `{name}` | {t:.1f} {unit} |" for name, t, unit in micros]
    path = os.path.join(folder, "benchmarks.md")
    # The voice profile's section comes from scripts/bench-profile: kept as it is.
    kept = ""
    if os.path.exists(path):
        old = open(path).read()
        start = old.find("\n## Voice profile\n")
        if start >= 0:
            end = old.find("\n## ", start + 1)
            kept = old[start:] if end < 0 else old[start:end + 1]
    with open(path, "w") as out:
        out.write("\n".join(lines) + "\n" + kept)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("binary")
    parser.add_argument("micro_bench")
    parser.add_argument("offline_decode")
    parser.add_argument("output")
    parser.add_argument("--runs", type=int, default=5)
    arguments = parser.parse_args()
    with tempfile.TemporaryDirectory() as folder:
        figures, peers, timeline = measure(arguments.binary, arguments.offline_decode, arguments.runs,
                                            folder)
    os.makedirs(arguments.output, exist_ok=True)
    draw_timeline(timeline, os.path.join(arguments.output, "timeline.png"))
    report(figures, peers, micro(arguments.micro_bench), arguments.runs, arguments.output)
    print(open(os.path.join(arguments.output, "benchmarks.md")).read())


if __name__ == "__main__":
    main()
