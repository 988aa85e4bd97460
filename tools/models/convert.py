#!/usr/bin/env python3
"""Turns a TensorFlow.js graph model (model.json and its weight files) into a frozen
TensorFlow GraphDef that OpenCV's TensorFlow importer (4.6) reads.

What the importer needs that the graph model does not have:
  - the weights inside the graph, as Const tensors of 32-bit floats: the .bin files hold them
    one after the other in the manifest's order, as float16 or as uint8/uint16 with a min and
    a scale;
  - plain ops instead of the fused kernels (_FusedConv2D, FusedDepthwiseConv2dNative,
    _FusedMatMul): the base op, a BiasAdd and the activation, the last one keeping the fused
    node's name so that the graph's outputs keep theirs;
  - no node whose inputs are all constant (folded here);
  - int32 constants of one element written as int_val: the importer reads ConcatV2's axis
    (and other scalar arguments) from int_val alone;
  - only the nodes the wanted outputs need.
The bytes written depend on the input alone: the same model gives the same file.

Usage: convert.py --proto DIR MODEL.json OUT.pb --output NODE [--output NODE ...]
DIR holds graph_pb2.py, compiled from graph.proto beside this file by protoc.
"""

import argparse
import json
import os
import sys

import numpy as np


def fail(message):
    raise SystemExit("convert.py: " + message)


def load_proto(folder):
    sys.path.insert(0, folder)
    import graph_pb2  # noqa: E402  (compiled at build time)

    return graph_pb2


# The graph model's weight types, and how the .bin stores each.
STORED = {"float32": "<f4", "int32": "<i4", "bool": "|b1"}
QUANTISED = {"float16": "<f2", "uint8": "|u1", "uint16": "<u2"}


def read_weights(folder, manifest):
    values = {}
    for group in manifest:
        data = b"".join(_read(os.path.join(folder, path)) for path in group["paths"])
        offset = 0
        for weight in group["weights"]:
            name = weight["name"]
            shape = [int(d) for d in weight["shape"]]
            count = int(np.prod(shape, dtype=np.int64))
            dtype = weight["dtype"]
            if dtype not in STORED:
                fail(f"weight {name}: type {dtype} is not supported")
            quantisation = weight.get("quantization")
            stored = QUANTISED.get(quantisation["dtype"]) if quantisation else STORED[dtype]
            if stored is None:
                fail(f"weight {name}: quantisation {quantisation['dtype']} is not supported")
            size = np.dtype(stored).itemsize * count
            if offset + size > len(data):
                fail(f"weight {name} runs past the end of {group['paths']}")
            raw = np.frombuffer(data, dtype=stored, count=count, offset=offset)
            offset += size
            if quantisation and quantisation["dtype"] != "float16":
                scale = np.float32(quantisation["scale"])
                low = np.float32(quantisation["min"])
                raw = raw.astype(np.float32) * scale + low
                if dtype == "int32":
                    raw = np.round(raw)
            values[name] = raw.astype(np.dtype(STORED[dtype]).newbyteorder("=")).reshape(shape)
        if offset != len(data):
            fail(f"{group['paths']} hold {len(data) - offset} bytes more than the manifest lists")
    return values


def _read(path):
    with open(path, "rb") as f:
        return f.read()


class Graph:
    """The nodes in their order, with the constant values beside them."""

    def __init__(self, pb, nodes, values):
        self.pb = pb
        self.nodes = nodes
        self.values = values  # name -> numpy array, for every Const node

    def names(self):
        return {n.name for n in self.nodes}


def tensor_of(pb, array):
    t = pb.TensorProto()
    if array.dtype == np.float32:
        t.dtype = pb.DT_FLOAT
    elif array.dtype == np.int32:
        t.dtype = pb.DT_INT32
    elif array.dtype == np.bool_:
        t.dtype = pb.DT_BOOL
    else:
        fail(f"no tensor type for {array.dtype}")
    for d in array.shape:
        t.tensor_shape.dim.add().size = int(d)
    if array.dtype == np.int32 and array.size == 1:
        t.int_val.append(int(array.reshape(-1)[0]))
    else:
        t.tensor_content = np.ascontiguousarray(array).astype(array.dtype.newbyteorder("<")).tobytes()
    return t


def const_node(pb, name, array):
    node = pb.NodeDef(name=name, op="Const")
    node.attr["value"].tensor.CopyFrom(tensor_of(pb, array))
    node.attr["dtype"].type = node.attr["value"].tensor.dtype
    return node


def source(name):
    """The node an input names: without a control mark or an output index."""
    name = name[1:] if name.startswith("^") else name
    return name.split(":")[0]


FUSED_BASE = {
    "_FusedConv2D": "Conv2D",
    "FusedDepthwiseConv2dNative": "DepthwiseConv2dNative",
    "_FusedMatMul": "MatMul",
}
ACTIVATIONS = {"Relu", "Relu6", "Elu", "Selu", "LeakyRelu", "Sigmoid", "Tanh"}
FUSED_ONLY_ATTRS = {"fused_ops", "num_args", "epsilon", "leakyrelu_alpha"}


def unique(name, taken):
    out = name
    n = 1
    while out in taken:
        out = f"{name}_{n}"
        n += 1
    taken.add(out)
    return out


def split_fused(graph):
    pb = graph.pb
    taken = graph.names()
    out = []
    for node in graph.nodes:
        base_op = FUSED_BASE.get(node.op)
        if base_op is None:
            out.append(node)
            continue
        fused = [s.decode() for s in node.attr["fused_ops"].list.s]
        num_args = node.attr["num_args"].i
        data = [i for i in node.input if not i.startswith("^")]
        control = [i for i in node.input if i.startswith("^")]
        if not fused or fused[0] != "BiasAdd" or num_args != 1 or len(fused) > 2 or len(data) != 3:
            fail(f"{node.name}: fused ops {fused} with {num_args} arguments are not supported")
        activation = fused[1] if len(fused) == 2 else None
        if activation is not None and activation not in ACTIVATIONS:
            fail(f"{node.name}: fused activation {activation} is not supported")

        base = pb.NodeDef(name=unique(node.name + "/" + base_op, taken), op=base_op)
        base.input.extend(data[:2] + control)
        for key, value in node.attr.items():
            if key not in FUSED_ONLY_ATTRS:
                base.attr[key].CopyFrom(value)
        bias_name = node.name if activation is None else unique(node.name + "/BiasAdd", taken)
        bias = pb.NodeDef(name=bias_name, op="BiasAdd")
        bias.input.extend([base.name, data[2]])
        bias.attr["T"].CopyFrom(node.attr["T"])
        if "data_format" in node.attr:
            bias.attr["data_format"].CopyFrom(node.attr["data_format"])
        out.extend([base, bias])
        if activation is not None:
            act = pb.NodeDef(name=node.name, op=activation)
            act.input.append(bias.name)
            act.attr["T"].CopyFrom(node.attr["T"])
            if activation == "LeakyRelu":
                act.attr["alpha"].f = node.attr["leakyrelu_alpha"].f
            out.append(act)
    graph.nodes = out


def _axis(value, rank):
    axis = int(np.asarray(value).reshape(-1)[0])
    return axis + rank if axis < 0 else axis


def _binary(fn):
    return lambda node, xs: fn(xs[0], xs[1])


def _same_type(a, b):
    return np.asarray(a).astype(np.result_type(a, b))


# How a node whose inputs are all constant is computed here, by op. An op missing here stays
# in the graph as it is.
FOLD = {
    "Identity": lambda node, xs: xs[0],
    "Add": _binary(np.add),
    "AddV2": _binary(np.add),
    "Sub": _binary(np.subtract),
    "Mul": _binary(np.multiply),
    "RealDiv": _binary(np.divide),
    "Maximum": _binary(np.maximum),
    "Minimum": _binary(np.minimum),
    "FloorDiv": _binary(np.floor_divide),
    "FloorMod": _binary(np.mod),
    "Neg": lambda node, xs: np.negative(xs[0]),
    "Sqrt": lambda node, xs: np.sqrt(xs[0]),
    "Rsqrt": lambda node, xs: 1 / np.sqrt(xs[0]),
    "Relu": lambda node, xs: np.maximum(xs[0], 0),
    "Reshape": lambda node, xs: np.reshape(xs[0], [int(d) for d in np.asarray(xs[1]).reshape(-1)]),
    "ExpandDims": lambda node, xs: np.expand_dims(xs[0], _axis(xs[1], np.ndim(xs[0]) + 1)),
    "Transpose": lambda node, xs: np.transpose(xs[0], [int(d) for d in np.asarray(xs[1]).reshape(-1)]),
    "ConcatV2": lambda node, xs: np.concatenate(xs[:-1], axis=_axis(xs[-1], np.ndim(xs[0]))),
    "Pack": lambda node, xs: np.stack(xs, axis=_axis(node.attr["axis"].i, np.ndim(xs[0]) + 1)),
    "AddN": lambda node, xs: np.sum(np.stack(xs), axis=0),
}


def fold_constants(graph):
    pb = graph.pb
    changed = True
    while changed:
        changed = False
        for index, node in enumerate(graph.nodes):
            if node.op == "Const" or node.op not in FOLD or not node.input:
                continue
            if any(i.startswith("^") for i in node.input):
                continue
            if any(":" in i and not i.endswith(":0") for i in node.input):
                continue
            names = [source(i) for i in node.input]
            if not all(n in graph.values for n in names):
                continue
            inputs = [graph.values[n] for n in names]
            value = np.asarray(FOLD[node.op](node, inputs))
            wanted = inputs[0].dtype
            if node.op in ("Reshape", "ExpandDims", "Transpose", "Identity"):
                value = value.astype(wanted)
            elif value.dtype == np.float64:
                value = value.astype(np.float32)
            elif value.dtype == np.int64:
                value = value.astype(np.int32)
            graph.values[node.name] = value
            graph.nodes[index] = const_node(pb, node.name, value)
            changed = True


def prune(graph, outputs):
    by_name = {n.name: n for n in graph.nodes}
    for name in outputs:
        if name not in by_name:
            fail(f"the graph has no node {name}")
    keep = set()
    stack = list(outputs)
    while stack:
        name = stack.pop()
        if name in keep:
            continue
        keep.add(name)
        node = by_name.get(name)
        if node is None:
            fail(f"a node needs the missing node {name}")
        stack.extend(source(i) for i in node.input)
    graph.nodes = [n for n in graph.nodes if n.name in keep]


def convert(pb, model_path, outputs):
    with open(model_path, encoding="utf-8") as f:
        model = json.load(f)
    if model.get("format") not in (None, "graph-model"):
        fail(f"{model_path} is not a graph model")
    topology = model["modelTopology"]
    values = read_weights(os.path.dirname(os.path.abspath(model_path)), model.get("weightsManifest", []))

    from google.protobuf import json_format

    nodes = []
    for entry in topology.get("node", []):
        node = json_format.ParseDict(entry, pb.NodeDef(), ignore_unknown_fields=True)
        # Where the graph ran when it was exported says nothing to another runtime.
        node.ClearField("device")
        if node.op == "Const":
            if node.name not in values:
                fail(f"constant {node.name} has no weight in the manifest")
            node = const_node(pb, node.name, values[node.name])
        nodes.append(node)
    graph = Graph(pb, nodes, values)
    split_fused(graph)
    fold_constants(graph)
    prune(graph, outputs)

    out = pb.GraphDef()
    out.node.extend(graph.nodes)
    producer = topology.get("versions", {}).get("producer")
    if producer is not None:
        out.versions.producer = int(producer)
    return out.SerializeToString(deterministic=True)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--proto", required=True, help="folder of the compiled graph_pb2.py")
    parser.add_argument("--output", action="append", required=True, help="a node the graph must compute")
    parser.add_argument("model", help="model.json of a TensorFlow.js graph model")
    parser.add_argument("out", help="the GraphDef file to write")
    args = parser.parse_args()
    data = convert(load_proto(args.proto), args.model, args.output)
    temporary = args.out + ".part"
    with open(temporary, "wb") as f:
        f.write(data)
    os.replace(temporary, args.out)


if __name__ == "__main__":
    main()
