#!/usr/bin/env python3
"""Writes network_reference.txt: what Whisper's audio encoder and text decoder
make of fixed inputs on the tiny model of fuzz/model_files.cpp, computed here
from the network's definition with numpy alone, for audio_encoder_test and
text_decoder_test to compare the engine's outputs with.

    cmake --build build --target write_reference_models
    python3 network_reference.py [BUILD]   (needs numpy; BUILD defaults to build/)

The model files are the ones BUILD/tests/write_reference_models writes, the
model the tests load (two encoder and two decoder layers, 80 mel bins, width
8, two heads, 1500 audio positions, 14 tokens), stored as float32 and with
int8 products; each is read here.

The engine multiplies with int8 weights, a scale a row (an int8 file's
bytes and scales; a float file's rows quantized on loading, the largest
magnitude to 127, ties to even), all but the convolutions. Each row of such
a product's input is first rounded to the nearest of 128 evenly spaced
values from the row's least to its largest (of 16384 in a product of up to
8 rows, a decoding step's); in the products over the
audio's positions (the encoder's, and the decoder's keys and values of the
audio), values of magnitude past 3 times the row's root mean square are
left out (as 0) and multiplied as they are. Both roundings are done here
too; the rest is computed in double precision.

Encoder, on features sin(0.013 t (1 + m mod 5) + 0.7 m) for frame t < 3000
and mel bin m: two 3-tap convolutions (padding 1), the second of stride 2,
each followed by GELU (the exact one, by erf); the position embeddings added;
per layer, x += self-attention(layer norm(x)) (2 heads, scores scaled by
1/sqrt(4), softmax over the positions), x += MLP(layer norm(x)) (width 32,
GELU); a final layer norm. Lines encoder/STORAGE/POSITION, the position's 8
values, every 7th position and the last.

Decoder, attending to audio sin(0.021 t (c + 1) + c) at position t, column
c, and 3 more at every 150th position from 17 on (keys that stand out, so
that attention peaks there), fed the tokens PROMPT then NEXT: token embedding plus position
embedding; per layer, causal self-attention, attention to the audio and the
MLP, each on the layer norm of x and added to x; a final layer norm; logits
against the token embeddings. Lines decoder/STORAGE/ROW, the 14 logits after
each fed token."""
import math, os, subprocess, sys, tempfile

import numpy as np

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "..", "support"))
from model_bin import read_model_bin  # noqa: E402
ROOT = os.path.join(HERE, "..", "..", "..", "..")
STORAGES = ("float32", "int8")
FRAMES, AUDIO, HEADS, LEVELS = 3000, 1500, 2, 127
FINE_ROWS, FINE_LEVELS = 8, 16383  # products of up to 8 rows read their rows to 14 bits
OUTLIER = 3.0  # times its row's root mean square, past which an input is multiplied as it is
PROMPT, NEXT = [7, 9, 10, 12], 2
ENCODER_POSITIONS = list(range(0, AUDIO, 7)) + [AUDIO - 1]


class Product:
    """y = x W^T + b as the engine computes it: W as int8 rows with a scale
    each."""

    def __init__(self, model, name, outliers_apart=False):
        w, scale = model[name + "/weight"], model.get(name + "/weight_scale")
        self.bias = model.get(name + "/bias", 0.0)
        if scale is not None:  # stored as int8: value = stored / scale
            self.weight = w.astype(np.float64) / scale[:, None].astype(np.float64)
        else:  # float32, quantized a row at a time in float32
            top = np.abs(w).max(axis=1, keepdims=True)
            q = np.round(w * (np.float32(LEVELS) / top))
            self.weight = q.astype(np.float64) * (top / np.float32(LEVELS)).astype(np.float64)
        self.outliers_apart = outliers_apart

    def __call__(self, x):
        bound = OUTLIER * np.sqrt((x.astype(np.float32) ** 2).mean(axis=1, keepdims=True))
        outliers = np.where(self.outliers_apart & (np.abs(x) > bound), x, 0.0)
        x = x - outliers
        levels = FINE_LEVELS if len(x) <= FINE_ROWS else LEVELS
        low, high = x.min(axis=1, keepdims=True), x.max(axis=1, keepdims=True)
        step = np.where(high > low, (high - low) / levels, 1.0)
        x = low + step * np.clip(np.round((x - low) / step), 0, levels)
        return (x + outliers) @ self.weight.T + self.bias


erf = np.vectorize(math.erf)


def gelu(x):
    return 0.5 * x * (1 + erf(x / math.sqrt(2)))


def layer_norm(model, name, x):
    mean = x.mean(axis=1, keepdims=True)
    variance = ((x - mean) ** 2).mean(axis=1, keepdims=True)
    return (x - mean) / np.sqrt(variance + 1e-5) * model[name + "/gamma"] + model[name + "/beta"]


def convolution(model, name, x, stride):
    w, b = model[name + "/weight"].astype(np.float64), model[name + "/bias"]
    padded = np.pad(x, ((1, 1), (0, 0)))
    rows = (len(x) - 1) // stride + 1
    return sum(padded[k:k + stride * rows:stride] @ w[:, :, k].T for k in range(3)) + b


def attention(q, k, v, causal=False):
    width = q.shape[1] // HEADS
    out = np.empty_like(q)
    for h in range(HEADS):
        columns = slice(h * width, (h + 1) * width)
        scores = q[:, columns] @ k[:, columns].T / math.sqrt(width)
        if causal:
            scores[np.triu_indices(len(q), 1, len(k))] = -np.inf
        weights = np.exp(scores - scores.max(axis=1, keepdims=True))
        out[:, columns] = weights / weights.sum(axis=1, keepdims=True) @ v[:, columns]
    return out


def self_attention(model, name, x, causal=False, outliers_apart=False):
    qkv = Product(model, name + "/linear_0", outliers_apart)(
        layer_norm(model, name + "/layer_norm", x))
    q, k, v = np.split(qkv, 3, axis=1)
    return Product(model, name + "/linear_1", outliers_apart)(attention(q, k, v, causal))


def mlp(model, name, x, outliers_apart=False):
    hidden = gelu(Product(model, name + "/linear_0", outliers_apart)(
        layer_norm(model, name + "/layer_norm", x)))
    return Product(model, name + "/linear_1", outliers_apart)(hidden)


def layers(model, stack):
    count = 0
    while f"{stack}/layer_{count}/ffn/linear_0/bias" in model:
        count += 1
    return [f"{stack}/layer_{i}" for i in range(count)]


def encode(model, features):
    x = gelu(convolution(model, "encoder/conv1", features, 1))
    x = gelu(convolution(model, "encoder/conv2", x, 2))
    x = x + model["encoder/position_encodings/encodings"]
    for layer in layers(model, "encoder"):
        x = x + self_attention(model, layer + "/self_attention", x, outliers_apart=True)
        x = x + mlp(model, layer + "/ffn", x, outliers_apart=True)
    return layer_norm(model, "encoder/layer_norm", x)


def decode(model, audio, tokens):
    embedding = Product(model, "decoder/embeddings")
    x = embedding.weight[tokens] + model["decoder/position_encodings/encodings"][:len(tokens)]
    for layer in layers(model, "decoder"):
        x = x + self_attention(model, layer + "/self_attention", x, causal=True)
        name = layer + "/attention"
        q = Product(model, name + "/linear_0")(layer_norm(model, name + "/layer_norm", x))
        k, v = np.split(Product(model, name + "/linear_1", True)(audio), 2, axis=1)
        x = x + Product(model, name + "/linear_2")(attention(q, k, v))
        x = x + mlp(model, layer + "/ffn", x)
    return embedding(layer_norm(model, "decoder/layer_norm", x))


def main():
    build = sys.argv[1] if len(sys.argv) > 1 else os.path.join(ROOT, "build")
    t, m = np.arange(FRAMES)[:, None], np.arange(80)[None, :]
    features = np.sin(0.013 * t * (1 + m % 5) + 0.7 * m).astype(np.float32).astype(np.float64)
    t, c = np.arange(AUDIO)[:, None], np.arange(8)[None, :]
    audio = (np.sin(0.021 * t * (c + 1) + c).astype(np.float32) +
             np.float32(3) * (t % 150 == 17)).astype(np.float64)
    lines = []
    with tempfile.TemporaryDirectory() as folder:
        subprocess.run([os.path.join(build, "tests", "write_reference_models"), folder], check=True)
        for storage in STORAGES:
            model = read_model_bin(os.path.join(folder, storage + ".bin"))[0]
            encoded = encode(model, features)
            lines += [f"encoder/{storage}/{p} " + " ".join(f"{v:.6f}" for v in encoded[p])
                      for p in ENCODER_POSITIONS]
            logits = decode(model, audio, PROMPT + [NEXT])
            lines += [f"decoder/{storage}/{r} " + " ".join(f"{v:.6f}" for v in row)
                      for r, row in enumerate(logits)]
    with open(os.path.join(HERE, "network_reference.txt"), "w") as out:
        out.write("\n".join(lines) + "\n")


if __name__ == "__main__":
    main()
