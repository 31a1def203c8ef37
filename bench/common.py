"""What bench/run and bench/whisper share: the English recordings they are
measured on (made once in $BENCH_DIR, default /tmp/brevane-bench), how one run
is timed and its peak memory taken, and the edit distance error rates are
counted with."""
import array, math, os, random, re, statistics, subprocess, threading, time, wave

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
DATA = "/usr/share/pocketsphinx/test/data"
WORK = os.environ.get("BENCH_DIR", "/tmp/brevane-bench")


def sh(*args):
    subprocess.run(args, check=True, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                   stderr=subprocess.DEVNULL)


def duration(path):
    with wave.open(path) as w:
        return w.getnframes() / w.getframerate()


def to_wav16k(src, dst, *extra):
    if not os.path.exists(dst):
        sh("ffmpeg", "-nostdin", "-y", "-i", src, *extra, "-ar", "16000", "-ac", "1",
           "-c:a", "pcm_s16le", dst)
    return dst


def silence(seconds):
    """A 16 kHz mono WAV file of `seconds` of digital silence."""
    path = os.path.join(WORK, f"silence-{seconds}s.wav")
    if not os.path.exists(path):
        sh("ffmpeg", "-nostdin", "-y", "-f", "lavfi", "-i", "anullsrc=r=16000:cl=mono", "-t",
           str(seconds), "-c:a", "pcm_s16le", path)
    return path


def read_transcriptions(path):
    refs = {}
    for line in open(path):
        m = re.match(r"\s*<s>(.*)</s>\s*\((.*)\)", line)
        if m:
            refs[m.group(2).strip()] = m.group(1).strip()
    return refs


def real_clips():
    clips = []
    refs = read_transcriptions(f"{DATA}/librivox/transcription")
    for name in sorted(refs):
        clips.append((f"librivox-{name[-4:]}", f"{DATA}/librivox/{name}.wav", refs[name]))
    refs = read_transcriptions(f"{DATA}/cards/cards.transcription")
    for name in sorted(refs):
        clips.append((f"cards-{name}", f"{DATA}/cards/{name}.wav", refs[name]))
    goforward = os.path.join(WORK, "goforward.wav")
    if not os.path.exists(goforward):
        sh("sox", "-t", "raw", "-r", "16000", "-e", "signed", "-b", "16", "-c", "1",
           f"{DATA}/goforward.raw", goforward)
    clips.append(("goforward", goforward, "go forward ten meters"))
    return clips


def short_set():
    """Real English recordings with transcripts: (name, 16 kHz WAV path, reference)."""
    return [(n, to_wav16k(p, os.path.join(WORK, n + ".wav")), r) for n, p, r in real_clips()]


def samples(path):
    with wave.open(path) as w:
        return array.array("h", w.readframes(w.getnframes()))


def room_tone(x, seconds, seed):
    """`seconds` of noise at the level of the quiet moments of samples `x`
    (the tenth percentile of its 20 ms frames' RMS): a pause as a microphone
    records it, where digital silence would be a pause no real recording has."""
    n = 320
    levels = sorted(math.sqrt(sum(v * v for v in x[i:i + n]) / n)
                    for i in range(0, len(x) - n + 1, n))
    level, rng = levels[len(levels) // 10], random.Random(seed)
    return array.array("h", (max(-32768, min(32767, round(rng.gauss(0, level))))
                             for _ in range(round(16000 * seconds))))


def join_with_pauses(dst, clips, pauses, seconds, sep, natural=False):
    """Writes `clips` ((name, path, reference) each) over and over into `dst`,
    each followed by the next of `pauses` (seconds of digital silence, or of
    room tone when `natural`) in turn, until `seconds` are reached; returns
    the references joined with `sep`."""
    refs, total, i = [], 0.0, 0
    with wave.open(dst, "wb") as out:
        out.setnchannels(1), out.setsampwidth(2), out.setframerate(16000)
        while total < seconds:
            _, clip, ref = clips[i % len(clips)]
            pause = pauses[i % len(pauses)]
            x = samples(clip)
            out.writeframes(x.tobytes())
            gap = room_tone(x, pause, i) if natural else samples(silence(pause))
            out.writeframes(gap.tobytes())
            refs.append(ref)
            total += duration(clip) + pause
            i += 1
    return sep.join(refs)


def long_recording(minutes):
    """The librivox clips over and over, each followed by a 0.5 s pause, until
    `minutes` are reached."""
    path = os.path.join(WORK, f"long-{minutes}min.wav")
    ref_path = path + ".txt"
    if not os.path.exists(path):
        clips = [c for c in short_set() if c[0].startswith("librivox")]
        open(ref_path, "w").write(join_with_pauses(path, clips, [0.5], minutes * 60, " "))
    return [(f"long-{minutes}min", path, open(ref_path).read())]


def edit_distance(ref, hyp):
    """Substitutions, deletions and insertions that turn sequence `ref` into `hyp`."""
    row = list(range(len(hyp) + 1))
    for i in range(1, len(ref) + 1):
        prev, row[0] = row[0], i
        for j in range(1, len(hyp) + 1):
            cur = min(row[j] + 1, row[j - 1] + 1, prev + (ref[i - 1] != hyp[j - 1]))
            prev, row[j] = row[j], cur
    return row[len(hyp)]


def alignment(ref, hyp):
    """The edit distance of `hyp` from `ref`, which words of `ref` it holds
    (a flag for each, from one optimal alignment) and how many words it adds."""
    rows = [list(range(len(hyp) + 1))]
    for i in range(1, len(ref) + 1):
        row = [i]
        for j in range(1, len(hyp) + 1):
            row.append(min(rows[i - 1][j] + 1, row[j - 1] + 1,
                           rows[i - 1][j - 1] + (ref[i - 1] != hyp[j - 1])))
        rows.append(row)
    i, j, held, added = len(ref), len(hyp), [False] * len(ref), 0
    while i > 0 or j > 0:
        if i > 0 and j > 0 and rows[i][j] == rows[i - 1][j - 1] + (ref[i - 1] != hyp[j - 1]):
            held[i - 1] = ref[i - 1] == hyp[j - 1]
            i, j = i - 1, j - 1
        elif i > 0 and rows[i][j] == rows[i - 1][j] + 1:
            i -= 1
        else:
            added, j = added + 1, j - 1
    return rows[len(ref)][len(hyp)], held, added


def descendants_pss_kb(root):
    """Proportional set size of every process under `root`, summed: pages
    that processes share (a model shared copy-on-write with a forked decoder)
    count once in all, where adding up resident sizes would count them twice
    and the largest process's alone would leave the others out."""
    total, pending = 0, [str(root)]
    while pending:
        pid = pending.pop()
        try:
            if pid != str(root):
                with open(f"/proc/{pid}/smaps_rollup") as rollup:
                    total += next(int(l.split()[1]) for l in rollup if l.startswith("Pss:"))
            for task in os.listdir(f"/proc/{pid}/task"):
                with open(f"/proc/{pid}/task/{task}/children") as children:
                    pending += children.read().split()
        except (OSError, StopIteration):
            pass
    return total


def measure(argv):
    """Wall seconds, peak memory in MB and standard output of one run. The
    peak is the largest summed PSS of the run's processes, sampled every
    100 ms (reading PSS walks the page tables: sampling more often slows the
    run measured); a run too short to sample reports GNU time's peak resident
    size (of its largest process) instead."""
    peak = os.path.join(WORK, "peak-kb")
    start = time.monotonic()
    timed = subprocess.Popen(["/usr/bin/time", "-f", "%M", "-o", peak] + argv,
                             stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                             stderr=subprocess.DEVNULL)
    done, sampled = threading.Event(), [0]

    def sample():
        while not done.wait(0.1):
            sampled[0] = max(sampled[0], descendants_pss_kb(timed.pid))

    sampler = threading.Thread(target=sample)
    sampler.start()
    out = timed.communicate()[0]
    wall = time.monotonic() - start
    done.set()
    sampler.join()
    kb = sampled[0] or int(open(peak).read().split()[-1])
    return wall, kb / 1024.0, out.decode("utf-8", "replace")


def early_outcomes(binary, cases, runs):
    """Times command lines of brevane that end before any recognition and
    prints a table of them; returns its rows (command line, wall ms, MB, line)."""
    print(f"\n## early outcomes: median of {runs} runs each")
    print("| command line | wall ms | mem MB | line |")
    print("|---|---|---|---|")
    rows = []
    for args in cases:
        results = [measure([binary] + args) for _ in range(runs)]
        wall = statistics.median(r[0] for r in results) * 1000
        mem = max(r[1] for r in results)
        shown = " ".join(a.replace(ROOT + "/", "") for a in args) or "(none)"
        rows.append((shown, wall, mem, results[0][2].strip()))
        print(f"| {shown} | {wall:.1f} | {mem:.1f} | {rows[-1][3]} |")
    return rows
