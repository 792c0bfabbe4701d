"""The wheel, built by the project's CMake build: configure, build, then
`cmake --install --component runtime` into a staging prefix. The Python
modules, stubs and extension modules of the prefix's lib/python3/dist-packages
become the wheel's top level; the rest of the prefix (bin/vnhost, the host
libraries in lib/<multiarch>, the Designer plugin, the manual page) goes into
the wheel's data, which installs under the environment's prefix: the same
relative layout, so the files' $ORIGIN run paths find the libraries.

VNUI_CMAKE_BUILD_DIR=<dir> uses that configured CMake build tree (brought up
to date with `cmake --build`) instead of configuring one of its own under
build/wheel/cmake; the wheel's intermediate files then go to <dir>/wheel, or
to VNUI_WHEEL_BUILD_DIR where that is set (one per build running at the same
time from one tree)."""
import os
import pathlib
import re
import shutil
import subprocess
import sys

from setuptools import Command, setup
from setuptools.command.build import build
from setuptools.command.install import install
from setuptools.dist import Distribution

ROOT = pathlib.Path(__file__).resolve().parent
# The version has one source: the project() line of CMakeLists.txt.
VERSION = re.search(r"project\(VnMessageUI VERSION ([\d.]+)", (ROOT / "CMakeLists.txt").read_text()).group(1)
SITE = "lib/python3/dist-packages"
# What the runtime component installs for Debian's tools alone.
DEBIAN_ONLY = ["share/lintian"]

EXISTING_BUILD = os.environ.get("VNUI_CMAKE_BUILD_DIR")
BUILD_BASE = pathlib.Path(os.environ.get("VNUI_WHEEL_BUILD_DIR") or (
    pathlib.Path(EXISTING_BUILD) / "wheel" if EXISTING_BUILD else ROOT / "build" / "wheel")).resolve()


def cmake(*args):
    print("cmake", *args, flush=True)
    subprocess.run(["cmake", *map(str, args)], check=True)


class BinaryDistribution(Distribution):
    """The modules are native: the wheel is tagged for this interpreter and platform."""

    def has_ext_modules(self):
        return True

    def iter_distribution_names(self):
        # The modules CMake builds, which setuptools does not see: the names
        # the prefix install's dist-info lists (top_level.txt), from which
        # importlib.metadata.packages_distributions() tells a module's
        # distribution (it guesses from RECORD's .py files alone otherwise).
        return iter((ROOT / "cmake" / "dist-info" / "top_level.txt").read_text().split())


class build_cmake(Command):
    """Builds with CMake and stages the runtime component: the Python files
    into build_lib, everything else into <build_base>/data."""

    description = "build and stage the CMake install component runtime"
    user_options = []

    def initialize_options(self):
        self.build_lib = None
        self.build_base = None

    def finalize_options(self):
        self.set_undefined_options("build", ("build_lib", "build_lib"), ("build_base", "build_base"))

    def run(self):
        base = pathlib.Path(self.build_base)
        cmake_dir = pathlib.Path(EXISTING_BUILD) if EXISTING_BUILD else base / "cmake"
        if not EXISTING_BUILD and not (cmake_dir / "CMakeCache.txt").exists():
            cmake("-S", ROOT, "-B", cmake_dir, "-G", "Ninja", "-DBUILD_TESTING=OFF",
                  # The interpreter itself, not a venv's link to it, which the tree would outlive.
                  "-DCMAKE_BUILD_TYPE=Release", f"-DPython3_EXECUTABLE={os.path.realpath(sys.executable)}")
        cmake("--build", cmake_dir)
        stage = base / "stage"
        shutil.rmtree(stage, ignore_errors=True)
        cmake("--install", cmake_dir, "--component", "runtime", "--prefix", stage, "--strip")
        site = stage / SITE
        # The wheel's own dist-info (metadata, RECORD) replaces the prefix's.
        for dist_info in site.glob("*.dist-info"):
            shutil.rmtree(dist_info)
        shutil.copytree(site, self.build_lib, dirs_exist_ok=True)
        shutil.rmtree(site)
        for path in DEBIAN_ONLY:
            shutil.rmtree(stage / path, ignore_errors=True)
        for parent in site.parents:  # lib/python3, left empty
            if parent == stage or any(parent.iterdir()):
                break
            parent.rmdir()
        data = base / "data"
        shutil.rmtree(data, ignore_errors=True)
        stage.rename(data)


class build_with_cmake(build):
    sub_commands = [("build_cmake", None)] + build.sub_commands

    def initialize_options(self):
        super().initialize_options()
        self.build_base = str(BUILD_BASE)


class install_cmake_data(Command):
    """Installs the staged prefix files under the installation's data
    directory (the environment's prefix; the wheel's .data/data)."""

    description = "install the staged prefix files"
    user_options = []

    def initialize_options(self):
        self.install_dir = None
        self.build_base = None
        self.outfiles = []

    def finalize_options(self):
        self.set_undefined_options("install", ("install_data", "install_dir"))
        self.set_undefined_options("build", ("build_base", "build_base"))

    def run(self):
        self.outfiles = self.copy_tree(os.path.join(self.build_base, "data"), self.install_dir)

    def get_outputs(self):
        return self.outfiles


class install_with_cmake(install):
    sub_commands = install.sub_commands + [("install_cmake_data", None)]


BUILD_BASE.mkdir(parents=True, exist_ok=True)
setup(
    version=VERSION,
    distclass=BinaryDistribution,
    py_modules=[],
    cmdclass={"build": build_with_cmake, "build_cmake": build_cmake,
              "install": install_with_cmake, "install_cmake_data": install_cmake_data},
    options={"egg_info": {"egg_base": str(BUILD_BASE)}},
)
