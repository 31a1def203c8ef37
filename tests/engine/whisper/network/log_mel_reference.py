#!/usr/bin/env python3
"""Writes log_mel_reference.txt: the log-mel features of a stretch of
samples/yi-er-xian.wav, computed here from their definition with numpy alone,
for log_mel_spectrogram_test to compare the engine's features with.

    python3 log_mel_reference.py   (needs numpy)

The stretch is samples [FIRST, FIRST + COUNT). Features: 25 ms periodic-Hann
frames every 10 ms, centred on the sample at 160 t, the stretch mirrored
before its start (without repeating its first sample) and silent after its
end; the power spectrum through 80 triangular mel filters (the Slaney mel
scale, each filter scaled to unit area); log10 with a floor of 1e-10, clamped
to 8 below the largest, then (x + 4) / 4. One row per 160 samples that start
in the stretch; the file holds a row of 80 values a line."""
import os, wave

import numpy as np

FIRST, COUNT, RATE, FFT, HOP, MELS = 16000, 4000, 16000, 400, 160, 80
HERE = os.path.dirname(os.path.abspath(__file__))


def slaney_hz(mel):
    f_sp, min_log_mel, logstep = 200.0 / 3, 15.0, np.log(6.4) / 27.0
    return np.where(mel < min_log_mel, mel * f_sp, 1000.0 * np.exp(logstep * (mel - min_log_mel)))


def slaney_mel(hz):
    f_sp, logstep = 200.0 / 3, np.log(6.4) / 27.0
    return np.where(hz < 1000.0, hz / f_sp, 15.0 + np.log(np.maximum(hz, 1e-9) / 1000.0) / logstep)


def mel_filters():
    edges = slaney_hz(np.linspace(0.0, slaney_mel(RATE / 2.0), MELS + 2))
    bins = np.arange(FFT // 2 + 1) * RATE / FFT
    filters = np.zeros((MELS, bins.size))
    for m in range(MELS):
        low, centre, high = edges[m:m + 3]
        rising = (bins - low) / (centre - low)
        falling = (high - bins) / (high - centre)
        filters[m] = np.maximum(0.0, np.minimum(rising, falling)) * 2.0 / (high - low)
    return filters


def main():
    with wave.open(os.path.join(HERE, "..", "..", "..", "..", "samples", "yi-er-xian.wav")) as w:
        pcm = np.frombuffer(w.readframes(w.getnframes()), dtype="<i2")
    x = pcm[FIRST:FIRST + COUNT].astype(np.float64) / 32768.0
    padded = np.concatenate([x[FFT // 2:0:-1], x, np.zeros(FFT)])
    window = 0.5 - 0.5 * np.cos(2 * np.pi * np.arange(FFT) / FFT)
    rows = COUNT // HOP
    frames = np.stack([padded[t * HOP:t * HOP + FFT] * window for t in range(rows)])
    power = np.abs(np.fft.rfft(frames, axis=1)) ** 2
    logs = np.log10(np.maximum(power @ mel_filters().T, 1e-10))
    features = (np.maximum(logs, logs.max() - 8.0) + 4.0) / 4.0
    with open(os.path.join(HERE, "log_mel_reference.txt"), "w") as out:
        for row in features:
            out.write(" ".join(f"{v:.6f}" for v in row) + "\n")


if __name__ == "__main__":
    main()
