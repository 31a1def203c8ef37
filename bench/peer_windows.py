"""How faster-whisper reads one recording, window by window, to find where
brevane's reading parts from it. Run it with the Python of the venv that
bench/setup-peer makes:

    python peer_windows.py MODEL_DIR AUDIO LANGUAGE [int8] [--dump DIR]

It transcribes with faster-whisper's defaults (cpu_threads=2, the language
given) and prints one JSON line a reading it makes: the window's start
(seconds), the prompt, the tokens of the reading it keeps (timestamps as
"<|1.23|>"), their text, temperature, average log probability, no-speech
probability and compression ratio, and whether the window was skipped as
no speech; then the text. With --dump, it also writes, for the first
window, what the network made of it as raw little-endian float32 files:
features.f32 (mel bins x 3000 frames), encoded.f32 (1500 x width) and
first_step.f32 (the log probabilities of the first token after the prompt
<|startoftranscript|><|LANGUAGE|><|transcribe|><|notimestamps|>, which no
rule touches), for comparing with brevane's.
"""
import json, os, sys

os.environ["HF_HUB_OFFLINE"] = "1"


def main(model_dir, audio, language, *options):
    import numpy as np
    import ctranslate2
    from faster_whisper import WhisperModel, decode_audio
    from faster_whisper.audio import pad_or_trim

    dump = options[options.index("--dump") + 1] if "--dump" in options else None
    model = WhisperModel(model_dir, device="cpu", cpu_threads=2,
                         compute_type="int8" if "int8" in options else "default")
    readings = []
    original = model.generate_with_fallback

    def watched(encoder_output, prompt, tokenizer, opts):
        result, avg_logprob, temperature, compression = original(
            encoder_output, prompt, tokenizer, opts)
        begin = tokenizer.timestamp_begin
        tokens = result.sequences_ids[0]
        readings.append({
            "prompt": [tokenizer.tokenizer.id_to_token(t) for t in prompt],
            "tokens": [f"<|{(t - begin) * 0.02:.2f}|>" if t >= begin else t for t in tokens],
            "text": tokenizer.decode(tokens), "temperature": temperature,
            "avg_logprob": avg_logprob, "no_speech_prob": result.no_speech_prob,
            "compression": compression})
        return result, avg_logprob, temperature, compression

    model.generate_with_fallback = watched
    segments, _ = model.transcribe(audio, language=language)
    text = "".join(segment.text for segment in segments).strip()
    for reading in readings:
        print(json.dumps(reading, ensure_ascii=False))
    print(json.dumps({"text": text}, ensure_ascii=False))

    if dump:
        os.makedirs(dump, exist_ok=True)
        samples = decode_audio(audio)
        features = pad_or_trim(model.feature_extractor(samples)[:, :-1]).astype(np.float32)
        features.tofile(os.path.join(dump, "features.f32"))
        storage = ctranslate2.StorageView.from_array(np.ascontiguousarray(features[None]))
        encoded = model.model.encode(storage, to_cpu=True)
        np.array(encoded, dtype=np.float32)[0].tofile(os.path.join(dump, "encoded.f32"))
        # Without timestamps, so that no rule touches the first step's scores.
        ids = [model.hf_tokenizer.token_to_id(t) for t in
               ("<|startoftranscript|>", f"<|{language}|>", "<|transcribe|>", "<|notimestamps|>")]
        first = model.model.generate(encoded, [ids], beam_size=1, max_length=len(ids) + 1,
                                     return_logits_vocab=True, suppress_tokens=[],
                                     suppress_blank=False)[0]
        logits = np.array(first.logits[0][0], dtype=np.float32)
        (logits - np.log(np.exp(logits - logits.max()).sum()) - logits.max()).tofile(
            os.path.join(dump, "first_step.f32"))


if __name__ == "__main__":
    main(*sys.argv[1:])
