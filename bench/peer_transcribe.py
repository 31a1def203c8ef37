"""bench/whisper's peer: transcribes one recording with faster-whisper, as a
fresh process, so that it pays start-up, model load and transcription as
brevane does. Run it with the Python of the venv that bench/setup-peer makes:

    python peer_transcribe.py MODEL_DIR AUDIO LANGUAGE [vad] [int8]

It uses faster-whisper's defaults but for cpu_threads=2 and the language
("en", "zh"), with its voice activity filter when "vad" is given and
compute_type="int8" when "int8" is, and never goes online. It prints one JSON line: the text, the
seconds spent importing faster-whisper, loading the model and transcribing,
the compute type the model runs in and faster-whisper's version; on failure,
{"error": ...}.
"""
import json, os, sys, time
from importlib.metadata import version

os.environ["HF_HUB_OFFLINE"] = "1"


def main(model_dir, audio, language, *options):
    start = time.monotonic()
    from faster_whisper import WhisperModel
    imported = time.monotonic()
    model = WhisperModel(model_dir, device="cpu", cpu_threads=2,
                         compute_type="int8" if "int8" in options else "default")
    loaded = time.monotonic()
    segments, _ = model.transcribe(audio, language=language, vad_filter="vad" in options)
    text = "".join(segment.text for segment in segments).strip()
    done = time.monotonic()
    return {"text": text, "import_s": imported - start, "load_s": loaded - imported,
            "transcribe_s": done - loaded, "compute_type": model.model.compute_type,
            "version": version("faster-whisper")}


if __name__ == "__main__":
    try:
        result = main(*sys.argv[1:])
    except Exception as e:  # reported to bench/whisper, which counts the text as lost
        result = {"error": f"{type(e).__name__}: {e}"}
    print(json.dumps(result, ensure_ascii=False))
