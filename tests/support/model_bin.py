"""Reads a model file in the CTranslate2 layout (model.bin) with numpy, for
the Python references and tests."""
import struct

import numpy as np

DTYPES = {0: "<f4", 1: "i1", 2: "<i2", 3: "<i4", 4: "<f2"}  # by the file's storage code


def read_model_bin(path):
    """The variables by name, each an array of its shape (a scalar has
    none) and stored type; the aliases, as (alias, name) pairs; and whether
    the file ends right after them."""
    with open(path, "rb") as f:
        data = f.read()
    at = 0

    def take(fmt):
        nonlocal at
        values = struct.unpack_from(fmt, data, at)
        at += struct.calcsize(fmt)
        return values

    def text():
        nonlocal at
        (length,) = take("<H")
        at += length
        return data[at - length:at - 1].decode()

    take("<I"), text(), take("<I")
    variables = {}
    for _ in range(take("<I")[0]):
        name = text()
        (rank,) = take("<B")
        shape = take(f"<{rank}I")
        code, size = take("<BI")
        dtype = np.dtype(DTYPES[code])
        variables[name] = np.frombuffer(data, dtype, size // dtype.itemsize, at).reshape(shape)
        at += size
    (count,) = take("<I")
    aliases = [(text(), text()) for _ in range(count)]
    return variables, aliases, at == len(data)
