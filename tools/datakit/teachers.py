"""Runs the mesh teacher (teacher_mesh.cjs under Node, installed by build_kit.sh in WORK/mesh)."""
import os
import subprocess

HERE = os.path.dirname(os.path.abspath(__file__))


def run_mesh_teacher(work, paths, depth=False):
    """The mesh teacher over image paths (PPM files), one JSON line per image on stdout; with depth,
    each face also carries the mesh's depth per point. Returns the finished process."""
    mdir = os.path.join(work, "mesh")
    human = os.path.join(mdir, "node_modules", "@vladmandic", "human")
    wasm = os.path.join(mdir, "node_modules", "@tensorflow", "tfjs-backend-wasm", "dist")
    cmd = ["node", os.path.join(HERE, "teacher_mesh.cjs"), human, wasm] + (["--depth"] if depth else [])
    return subprocess.run(cmd, input="\n".join(paths) + "\n", capture_output=True, text=True, cwd=mdir)
