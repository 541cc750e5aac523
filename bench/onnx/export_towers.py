#!/usr/bin/python3
"""Writes vision.onnx and text.onnx into the folder given: torch modules of the towers' shape
(so400m: 27 pre-norm layers of width 1152, 16 heads, MLP 4304 with tanh GELU; the vision tower
pools with a probe and MultiheadAttention) with random weights, for the side-by-side benchmark
against ONNX Runtime. The text tower's vocabulary is cut to 4096 rows: a lookup's cost does not
depend on it, and the file stays under protobuf's 2 GB.
With "time vision|text THREADS PASSES" it instead prints the median seconds of that many passes of
one tower in PyTorch itself after a warm-up pass; with "kernels" it prints the kernel sets PyTorch
runs here (its ATen vector width and the BLAS core its linear layers go to)."""
import os
import sys

import torch
from torch import nn

HIDDEN, INTERMEDIATE, LAYERS, HEADS, EPS = 1152, 4304, 27, 16, 1e-6
PATCH_DIM, PATCHES, TOKENS, VOCABULARY = 3 * 16 * 16, 256, 64, 4096


class Mlp(nn.Module):
    def __init__(self):
        super().__init__()
        self.fc1 = nn.Linear(HIDDEN, INTERMEDIATE)
        self.fc2 = nn.Linear(INTERMEDIATE, HIDDEN)

    def forward(self, x):
        return self.fc2(nn.functional.gelu(self.fc1(x), approximate="tanh"))


class Layer(nn.Module):
    def __init__(self):
        super().__init__()
        self.norm1 = nn.LayerNorm(HIDDEN, eps=EPS)
        self.q = nn.Linear(HIDDEN, HIDDEN)
        self.k = nn.Linear(HIDDEN, HIDDEN)
        self.v = nn.Linear(HIDDEN, HIDDEN)
        self.out = nn.Linear(HIDDEN, HIDDEN)
        self.norm2 = nn.LayerNorm(HIDDEN, eps=EPS)
        self.mlp = Mlp()

    def forward(self, x):
        b, n, _ = x.shape
        h = self.norm1(x)
        split = lambda t: t.view(b, n, HEADS, HIDDEN // HEADS).transpose(1, 2)
        q, k, v = split(self.q(h)), split(self.k(h)), split(self.v(h))
        scores = torch.softmax(q @ k.transpose(-1, -2) * (HIDDEN // HEADS) ** -0.5, dim=-1)
        x = x + self.out((scores @ v).transpose(1, 2).reshape(b, n, HIDDEN))
        return x + self.mlp(self.norm2(x))


class Vision(nn.Module):
    def __init__(self):
        super().__init__()
        self.patch = nn.Linear(PATCH_DIM, HIDDEN)
        self.position = nn.Parameter(torch.randn(PATCHES, HIDDEN) * 0.02)
        self.layers = nn.ModuleList(Layer() for _ in range(LAYERS))
        self.post = nn.LayerNorm(HIDDEN, eps=EPS)
        self.probe = nn.Parameter(torch.randn(1, 1, HIDDEN))
        self.pool = nn.MultiheadAttention(HIDDEN, HEADS, batch_first=True)
        self.norm = nn.LayerNorm(HIDDEN, eps=EPS)
        self.mlp = Mlp()

    def forward(self, pixels):
        x = self.patch(pixels) + self.position
        for layer in self.layers:
            x = layer(x)
        x = self.post(x)
        a, _ = self.pool(self.probe.expand(x.shape[0], -1, -1), x, x, need_weights=False)
        return (a + self.mlp(self.norm(a)))[:, 0]


class Text(nn.Module):
    def __init__(self):
        super().__init__()
        self.token = nn.Embedding(VOCABULARY, HIDDEN)
        self.position = nn.Parameter(torch.randn(TOKENS, HIDDEN) * 0.02)
        self.layers = nn.ModuleList(Layer() for _ in range(LAYERS))
        self.final = nn.LayerNorm(HIDDEN, eps=EPS)
        self.head = nn.Linear(HIDDEN, HIDDEN)

    def forward(self, ids):
        x = self.token(ids) + self.position
        for layer in self.layers:
            x = layer(x)
        return self.head(self.final(x[:, -1]))


def example(name):
    if name == "vision":
        return torch.rand(1, PATCHES, PATCH_DIM) * 2 - 1
    return torch.randint(0, VOCABULARY, (1, TOKENS))


def time_passes(name, threads, passes):
    import time
    torch.manual_seed(1)
    torch.set_num_threads(threads)
    model = (Vision() if name == "vision" else Text()).eval()
    x = example(name)
    with torch.no_grad():
        model(x)
        times = []
        for _ in range(passes):
            start = time.perf_counter()
            model(x)
            times.append(time.perf_counter() - start)
    times.sort()
    print(f"{times[len(times) // 2]:.4f}")


def kernels():
    import ctypes
    capability = next((line.split(":", 1)[1].strip() for line in torch.__config__.show().splitlines()
                       if "CPU capability" in line), "unknown")
    core = "unknown"
    for library in ("libblas.so.3", "libopenblas.so.0"):
        try:
            name = ctypes.CDLL(library).openblas_get_corename
        except (OSError, AttributeError):
            continue  # not this library, or not OpenBLAS: try the next
        name.restype = ctypes.c_char_p
        core = "OpenBLAS " + name().decode()
        break
    print(f"PyTorch {torch.__version__}: ATen kernels {capability} (ATEN_CPU_CAPABILITY "
          f"{os.environ.get('ATEN_CPU_CAPABILITY', 'unset')}), linear layers on BLAS {core} "
          f"(OPENBLAS_CORETYPE {os.environ.get('OPENBLAS_CORETYPE', 'unset')})")


def main(folder):
    torch.manual_seed(1)
    os.makedirs(folder, exist_ok=True)
    with torch.no_grad():
        for name, tower, input_name in [("vision", Vision, "pixels"), ("text", Text, "ids")]:
            path = os.path.join(folder, name + ".onnx")
            if not os.path.exists(path):
                torch.onnx.export(tower().eval(), example(name), path, input_names=[input_name],
                                  output_names=["out"], opset_version=14)
            print(path)


if __name__ == "__main__":
    if len(sys.argv) == 5 and sys.argv[1] == "time":
        time_passes(sys.argv[2], int(sys.argv[3]), int(sys.argv[4]))
    elif sys.argv[1:] == ["kernels"]:
        kernels()
    else:
        main(sys.argv[1])
