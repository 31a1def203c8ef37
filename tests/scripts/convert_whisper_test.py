#!/usr/bin/python3
"""scripts/convert-whisper on made-up models in the Hugging Face layout: the
variables written are the model's tensors where the CTranslate2 layout puts
them, for shapes other than base's too, and damaged inputs are refused
with nothing written."""
import json
import os
import re
import struct
import subprocess
import sys
import tempfile
import unittest

import numpy as np

HERE = os.path.dirname(os.path.abspath(__file__))
CONVERTER = os.path.join(HERE, "..", "..", "scripts", "convert-whisper")
sys.path.insert(0, os.path.join(HERE, "..", "support"))
from model_bin import read_model_bin  # noqa: E402
VOCABULARY = 60  # 50 text tokens, then the added ones


def hf_model(width=8, mels=4, encoder_layers=1, decoder_layers=2, inner=16, seed=1):
    config = {"model_type": "whisper", "d_model": width, "num_mel_bins": mels,
              "encoder_layers": encoder_layers, "decoder_layers": decoder_layers,
              "encoder_attention_heads": 2, "decoder_attention_heads": 2,
              "encoder_ffn_dim": inner, "decoder_ffn_dim": inner, "vocab_size": VOCABULARY,
              "max_source_positions": 6, "max_target_positions": 5}
    rng = np.random.default_rng(seed)
    tensors = {}

    def add(name, *shape):
        tensors[name] = rng.standard_normal(shape).astype(np.float32)

    def attention(prefix):
        for p in "qkv":
            add(f"{prefix}.{p}_proj.weight", width, width)
        for p in "qv":  # Whisper's keys have no bias
            add(f"{prefix}.{p}_proj.bias", width)
        add(f"{prefix}.out_proj.weight", width, width)
        add(f"{prefix}.out_proj.bias", width)

    def norm(name):
        add(f"{name}.weight", width)
        add(f"{name}.bias", width)

    def layer(prefix):
        attention(f"{prefix}.self_attn")
        norm(f"{prefix}.self_attn_layer_norm")
        add(f"{prefix}.fc1.weight", inner, width)
        add(f"{prefix}.fc1.bias", inner)
        add(f"{prefix}.fc2.weight", width, inner)
        add(f"{prefix}.fc2.bias", width)
        norm(f"{prefix}.final_layer_norm")

    add("model.encoder.conv1.weight", width, mels, 3)
    add("model.encoder.conv1.bias", width)
    add("model.encoder.conv2.weight", width, width, 3)
    add("model.encoder.conv2.bias", width)
    add("model.encoder.embed_positions.weight", 6, width)
    norm("model.encoder.layer_norm")
    for i in range(encoder_layers):
        layer(f"model.encoder.layers.{i}")
    add("model.decoder.embed_tokens.weight", VOCABULARY, width)
    add("model.decoder.embed_positions.weight", 5, width)
    norm("model.decoder.layer_norm")
    for i in range(decoder_layers):
        layer(f"model.decoder.layers.{i}")
        attention(f"model.decoder.layers.{i}.encoder_attn")
        norm(f"model.decoder.layers.{i}.encoder_attn_layer_norm")
    return config, tensors


def write_hf(folder, config, tensors, vocab=None, added=None):
    header, offset, blobs = {"__metadata__": {"format": "pt"}}, 0, []
    for name, values in tensors.items():
        blob = values.tobytes()
        header[name] = {"dtype": "F32", "shape": list(values.shape),
                        "data_offsets": [offset, offset + len(blob)]}
        offset += len(blob)
        blobs.append(blob)
    encoded = json.dumps(header).encode()
    with open(os.path.join(folder, "model.safetensors"), "wb") as f:
        f.write(struct.pack("<Q", len(encoded)) + encoded + b"".join(blobs))
    files = {
        "config.json": config,
        "generation_config.json": {"alignment_heads": [[0, 1]], "suppress_tokens": [1, 2],
                                   "begin_suppress_tokens": [3, 50],
                                   "lang_to_id": {"<|zh|>": 53, "<|en|>": 52}},
        "vocab.json": vocab or {f"t{i}": i for i in range(50)},
        "added_tokens.json": added or {f"<|s{i}|>": i for i in range(50, VOCABULARY)},
        "tokenizer.json": {"made": "up"}, "preprocessor_config.json": {"feature_size": 4},
    }
    for name, contents in files.items():
        with open(os.path.join(folder, name), "w") as f:
            json.dump(contents, f)


def convert(source, target):
    return subprocess.run([sys.executable, CONVERTER, source, target], capture_output=True,
                          text=True)


class ConvertWhisperTest(unittest.TestCase):
    def converted(self, **shape):
        config, tensors = hf_model(**shape)
        source, target = tempfile.mkdtemp(), tempfile.mkdtemp()
        write_hf(source, config, tensors)
        done = convert(source, target)
        self.assertEqual(done.returncode, 0, done.stderr)
        return tensors, target

    def test_every_tensor_lands_where_the_layout_puts_it(self):
        for shape in [{}, {"mels": 6, "encoder_layers": 2, "decoder_layers": 1, "width": 4}]:
            with self.subTest(shape=shape):
                tensors, target = self.converted(**shape)
                variables, aliases, whole = read_model_bin(os.path.join(target, "model.bin"))
                self.assertTrue(whole)
                half = lambda name: tensors[name].astype(np.float16)
                hf = "model.decoder.layers.0"

                def values(name):
                    return variables[name]

                attention = "model.encoder.layers.0.self_attn"
                fused = values("encoder/layer_0/self_attention/linear_0/weight")
                np.testing.assert_array_equal(fused, np.concatenate(
                    [half(f"{attention}.{p}_proj.weight") for p in "qkv"]))
                width = fused.shape[1]
                bias = values("encoder/layer_0/self_attention/linear_0/bias")
                np.testing.assert_array_equal(bias[width:2 * width], 0)
                np.testing.assert_array_equal(bias[2 * width:], half(f"{attention}.v_proj.bias"))
                np.testing.assert_array_equal(values("decoder/layer_0/attention/linear_1/weight"),
                                              np.concatenate([half(f"{hf}.encoder_attn.k_proj.weight"),
                                                              half(f"{hf}.encoder_attn.v_proj.weight")]))
                np.testing.assert_array_equal(values("decoder/layer_0/attention/linear_2/bias"),
                                              half(f"{hf}.encoder_attn.out_proj.bias"))
                np.testing.assert_array_equal(values("decoder/layer_0/ffn/linear_1/weight"),
                                              half(f"{hf}.fc2.weight"))
                np.testing.assert_array_equal(values("decoder/layer_0/attention/layer_norm/gamma"),
                                              half(f"{hf}.encoder_attn_layer_norm.weight"))
                np.testing.assert_array_equal(values("encoder/conv1/weight"),
                                              half("model.encoder.conv1.weight"))
                layers = {n.split("/")[1] for n in variables if re.match(r"decoder/layer_\d+/", n)}
                self.assertEqual(len(layers), shape.get("decoder_layers", 2))
                # Scalars are written without a shape, as every reader expects.
                self.assertEqual(variables["decoder/num_heads"].shape, ())
                self.assertEqual(int(values("decoder/num_heads")), 2)
                self.assertEqual(aliases, [("decoder/projection/weight", "decoder/embeddings/weight")])

    def test_the_vocabulary_and_decoding_settings_are_in_id_order(self):
        _, target = self.converted()
        tokens = json.load(open(os.path.join(target, "vocabulary.json")))
        self.assertEqual(tokens[:2], ["t0", "t1"])
        self.assertEqual(tokens[50:], [f"<|s{i}|>" for i in range(50, VOCABULARY)])
        config = json.load(open(os.path.join(target, "config.json")))
        self.assertEqual(config, {"alignment_heads": [[0, 1]], "lang_ids": [52, 53],
                                  "suppress_ids": [1, 2], "suppress_ids_begin": [3, 50]})

    def test_damaged_models_are_refused_and_nothing_is_written(self):
        def missing(tensors):
            del tensors["model.decoder.layers.1.fc1.weight"]

        def misshapen(tensors):
            tensors["model.encoder.conv1.weight"] = tensors["model.encoder.conv1.weight"][:, :3]

        cases = [("a tensor missing", missing, None, "fc1.weight"),
                 ("a tensor of the wrong shape", misshapen, None, "conv1.weight"),
                 ("a token id left out", None, {f"t{i}": i for i in range(49)}, "ids")]
        for name, damage, vocab, said in cases:
            with self.subTest(name):
                config, tensors = hf_model()
                if damage:
                    damage(tensors)
                source, target = tempfile.mkdtemp(), os.path.join(tempfile.mkdtemp(), "out")
                write_hf(source, config, tensors, vocab=vocab)
                done = convert(source, target)
                self.assertNotEqual(done.returncode, 0)
                self.assertIn(said, done.stderr)
                self.assertFalse(os.path.exists(target))


if __name__ == "__main__":
    unittest.main()
