#!/usr/bin/env python3
"""Writes voice_activity_reference.txt: Silero VAD's probability of speech in
each 512-sample chunk of samples/yi-er-xian.wav (the last chunk filled with
zeros), computed here from the network's definition with numpy alone and the
weights scripts/setup-models installs, for voice_activity_detector_test.

    python3 voice_activity_reference.py   (needs numpy)

Each chunk is read with the 64 samples before it (zeros before the first),
and its end mirrored by 64 samples; a 256-tap convolution of stride 128
gives the spectrum (cosine and sine halves), whose magnitude goes through
four 3-tap convolutions with ReLU (strides 1, 2, 2, 1), an LSTM cell carried
from chunk to chunk, ReLU, a projection and a sigmoid."""
import json, os, struct, wave

import numpy as np

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.join(HERE, "..", "..", "..")
WEIGHTS = os.path.join(ROOT, "share", "brevane", "models", "silero-vad", "silero_vad_16k.safetensors")


def load(path):
    with open(path, "rb") as f:
        size = struct.unpack("<Q", f.read(8))[0]
        header, data = json.loads(f.read(size)), f.read()
    return {name: np.frombuffer(data[a:b], dtype="<f4").reshape(t["shape"]).astype(np.float64)
            for name, t in header.items() if name != "__metadata__"
            for a, b in [t["data_offsets"]]}


def conv1d(x, w, b, stride, pad):
    x = np.pad(x, ((0, 0), (pad, pad)))
    k = w.shape[2]
    out = [np.einsum("oik,ik->o", w, x[:, t:t + k]) for t in range(0, x.shape[1] - k + 1, stride)]
    y = np.stack(out, axis=1)
    return y if b is None else y + b[:, None]


def probabilities(w, x):
    sigmoid = lambda v: 1 / (1 + np.exp(-v))
    h, c, context, out = np.zeros(128), np.zeros(128), np.zeros(64), []
    x = np.concatenate([x, np.zeros(-len(x) % 512)])
    for i in range(0, len(x), 512):
        chunk = np.concatenate([context, x[i:i + 512]])
        context = chunk[-64:]
        y = conv1d(np.concatenate([chunk, chunk[-2:-66:-1]])[None, :], w["stft_conv.weight"], None, 128, 0)
        y = np.sqrt(y[:129] ** 2 + y[129:] ** 2)
        for n, stride in zip((1, 2, 3, 4), (1, 2, 2, 1)):
            y = np.maximum(conv1d(y, w[f"conv{n}.weight"], w[f"conv{n}.bias"], stride, 1), 0)
        g = (w["lstm_cell.weight_ih"] @ y[:, 0] + w["lstm_cell.bias_ih"] +
             w["lstm_cell.weight_hh"] @ h + w["lstm_cell.bias_hh"])
        c = sigmoid(g[128:256]) * c + sigmoid(g[:128]) * np.tanh(g[256:384])
        h = sigmoid(g[384:]) * np.tanh(c)
        out.append(sigmoid(w["final_conv.weight"][0, :, 0] @ np.maximum(h, 0) + w["final_conv.bias"][0]))
    return out


def main():
    with wave.open(os.path.join(ROOT, "samples", "yi-er-xian.wav")) as f:
        x = np.frombuffer(f.readframes(f.getnframes()), dtype="<i2") / 32768.0
    with open(os.path.join(HERE, "voice_activity_reference.txt"), "w") as out:
        out.write("".join(f"{p:.6f}\n" for p in probabilities(load(WEIGHTS), x)))


if __name__ == "__main__":
    main()
