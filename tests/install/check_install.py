#!/usr/bin/env python3
"""Checks scripts/install against a build: a user install into a scratch HOME, a system
install staged under DESTDIR, and their uninstalls.

Usage: check_install.py BUILD_DIR ARTEFACTS_DIR BRIDGE_ARTEFACTS_DIR HOST_TESTS
  ARTEFACTS_DIR: the folder of Standalone/, VST3/ and VST/
  BRIDGE_ARTEFACTS_DIR: the Bridge's folder of VST3/ and VST/
  HOST_TESTS: the plug-in test host, which loads the installed plug-ins
"""
import functools
import http.server
import os
import subprocess
import sys
import tempfile
import threading
import time
import unittest

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
INSTALL = os.path.join(ROOT, "scripts", "install")
BUILD = None
ARTEFACTS = None
BRIDGE_ARTEFACTS = None
HOST_TESTS = None


def run(args, home, extra_env=None):
    env = dict(os.environ, HOME=home, **(extra_env or {}))
    env.pop("DESTDIR", None)
    env.update(extra_env or {})
    return subprocess.run([sys.executable, INSTALL, "--build", BUILD] + args, env=env,
                          stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)


def tree(root):
    """Every file, link and folder under root, relative to it."""
    found = set()
    for folder, dirs, files in os.walk(root):
        for name in dirs + files:
            found.add(os.path.relpath(os.path.join(folder, name), root))
    return found


def children(parent):
    """The ids of the running processes whose parent is `parent`."""
    found = []
    for entry in os.listdir("/proc"):
        if entry.isdigit():
            try:
                with open("/proc/%s/stat" % entry) as f:
                    fields = f.read().rsplit(")", 1)[1].split()
            except OSError:
                continue
            if int(fields[1]) == parent and fields[0] != "Z":
                found.append(int(entry))
    return found


def exe_of(pid):
    try:
        return os.path.realpath("/proc/%d/exe" % pid)
    except OSError:
        return None


def build_id(path):
    """The ELF build id: the same binary, stripped or not, has the same one."""
    notes = subprocess.run(["readelf", "-n", path], stdout=subprocess.PIPE, text=True, check=True).stdout
    found = [line.split(":", 1)[1].strip() for line in notes.splitlines() if "Build ID" in line]
    return found[0] if found else None


def has_symbol_table(path):
    sections = subprocess.run(["readelf", "-S", "-W", path], stdout=subprocess.PIPE, text=True, check=True).stdout
    return ".symtab" in sections or ".debug_info" in sections


def sanitized():
    """Whether the build is instrumented by a sanitizer."""
    with open(os.path.join(BUILD, "CMakeCache.txt")) as f:
        for line in f:
            if line.startswith("VORN_SANITIZE:"):
                return line.strip().split("=", 1)[1] not in ("", "OFF")
    return False


def artefact(*parts):
    return os.path.join(ARTEFACTS, *parts)


def bridge_artefact(*parts):
    return os.path.join(BRIDGE_ARTEFACTS, *parts)


class Install(unittest.TestCase):
    def setUp(self):
        self.scratch = tempfile.TemporaryDirectory()
        self.addCleanup(self.scratch.cleanup)  # registered first, so it runs last
        self.home = os.path.join(self.scratch.name, "home")
        os.makedirs(self.home)

    def assertInstalledFrom(self, installed, built):
        """The built binary, as it was built."""
        self.assertTrue(os.access(installed, os.X_OK), installed)
        self.assertIsNotNone(build_id(built))
        self.assertEqual(build_id(installed), build_id(built), installed)
        # Stripped, unless the build is instrumented (its reports need the symbols).
        self.assertEqual(has_symbol_table(installed), sanitized(), installed)

    def assertHelperBeside(self, binary):
        """The product looks for its helper beside the real file behind any links."""
        helper = os.path.join(os.path.dirname(os.path.realpath(binary)), "vorn-webview")
        self.assertInstalledFrom(helper, os.path.join(BUILD, "vorn-webview"))

    def check_layout(self, prefix, vst3, vst2):
        command = os.path.join(prefix, "bin", "vorn")
        self.assertTrue(os.path.islink(command))
        self.assertEqual(os.path.realpath(command), os.path.realpath(os.path.join(prefix, "lib", "vorn", "Vorn")))
        self.assertInstalledFrom(command, artefact("Standalone", "Vorn"))
        self.assertHelperBeside(command)

        module = os.path.join(vst3, "Vorn.vst3", "Contents", "x86_64-linux", "Vorn.so")
        self.assertInstalledFrom(module, artefact("VST3", "Vorn.vst3", "Contents", "x86_64-linux", "Vorn.so"))
        self.assertHelperBeside(module)
        self.assertInstalledFrom(os.path.join(vst2, "libVorn.so"), artefact("VST", "libVorn.so"))
        self.assertHelperBeside(os.path.join(vst2, "libVorn.so"))

        # The Bridge has no web view: its modules go without a helper.
        bridge = os.path.join(vst3, "Vorn Bridge.vst3", "Contents", "x86_64-linux")
        self.assertInstalledFrom(os.path.join(bridge, "Vorn Bridge.so"),
                                 bridge_artefact("VST3", "Vorn Bridge.vst3", "Contents", "x86_64-linux", "Vorn Bridge.so"))
        self.assertFalse(os.path.exists(os.path.join(bridge, "vorn-webview")))
        self.assertInstalledFrom(os.path.join(vst2, "libVorn Bridge.so"), bridge_artefact("VST", "libVorn Bridge.so"))

        self.assertTrue(os.path.isfile(os.path.join(prefix, "share", "icons", "hicolor", "scalable", "apps", "vorn.svg")))
        return command

    def test_a_user_install_goes_where_hosts_and_the_menu_look_and_its_uninstall_leaves_only_what_was_there(self):
        # What the user had before: another plug-in, the product's own files, downloads.
        kept = [".vst3/Other.vst3/Contents/x86_64-linux/Other.so",
                ".local/share/VORN INC/Vorn/settings.pref",
                ".local/bin/other-tool",
                "Documents/Vorn/Processed/kick.wav"]
        for path in kept:
            os.makedirs(os.path.dirname(os.path.join(self.home, path)), exist_ok=True)
            open(os.path.join(self.home, path), "w").close()
        before = tree(self.home)

        result = run([], self.home)
        self.assertEqual(result.returncode, 0, result.stdout)
        local = os.path.join(self.home, ".local")
        command = self.check_layout(local, os.path.join(self.home, ".vst3"), os.path.join(self.home, ".vst"))

        with open(os.path.join(local, "share", "applications", "vorn.desktop")) as f:
            entry = f.read()
        self.assertIn("Exec=%s\n" % command, entry)
        self.assertIn("Icon=vorn\n", entry)

        # Again over itself: still one install to remove.
        result = run([], self.home)
        self.assertEqual(result.returncode, 0, result.stdout)

        # A list that names more than the install wrote (edited, or from elsewhere)
        # removes nothing outside the install's folders.
        with open(os.path.join(local, "share", "vorn", "install-manifest.txt"), "a") as f:
            f.write("file %s\n" % os.path.join(self.home, kept[3]))
            f.write("file %s/../%s\n" % (local, kept[1]))

        result = run(["--uninstall"], self.home)
        self.assertEqual(result.returncode, 0, result.stdout)
        self.assertEqual(tree(self.home), before)

        # Nothing left to remove is said, not passed over.
        result = run(["--uninstall"], self.home)
        self.assertNotEqual(result.returncode, 0)
        self.assertIn("nothing to remove", result.stdout)

    def test_a_system_install_goes_under_the_prefix_and_uninstalls_to_nothing(self):
        stage = os.path.join(self.scratch.name, "stage")
        os.makedirs(stage)
        result = run(["--system"], self.home, {"DESTDIR": stage})
        self.assertEqual(result.returncode, 0, result.stdout)

        prefix = os.path.join(stage, "usr", "local")
        self.check_layout(prefix, os.path.join(prefix, "lib", "vst3"), os.path.join(prefix, "lib", "vst"))
        with open(os.path.join(prefix, "share", "applications", "vorn.desktop")) as f:
            self.assertIn("Exec=/usr/local/bin/vorn\n", f.read())  # the installed path, not the stage
        self.assertEqual(tree(self.home), set())  # nothing in the user's folders

        result = run(["--system", "--uninstall"], self.home, {"DESTDIR": stage})
        self.assertEqual(result.returncode, 0, result.stdout)
        self.assertEqual(tree(stage), set())

    @unittest.skipUnless(os.environ.get("DISPLAY"), "needs an X display (run under xvfb-run)")
    def test_the_installed_program_starts_the_helper_beside_it(self):
        result = run([], self.home)
        self.assertEqual(result.returncode, 0, result.stdout)
        installed_helper = os.path.join(self.home, ".local", "lib", "vorn", "vorn-webview")

        # A page of its own on 127.0.0.1, so the program opens its web view offline.
        page = os.path.join(self.scratch.name, "page")
        os.makedirs(page)
        with open(os.path.join(page, "index.html"), "w") as f:
            f.write("<!doctype html><title>catalogue</title>")
        handler = functools.partial(http.server.SimpleHTTPRequestHandler, directory=page)
        handler.log_message = lambda *args: None
        server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), handler)
        threading.Thread(target=server.serve_forever, daemon=True).start()
        self.addCleanup(server.server_close)
        self.addCleanup(server.shutdown)

        env = {k: v for k, v in os.environ.items() if not k.startswith("XDG_")}
        env.update(HOME=self.home, VORN_CATALOGUE_URL="http://127.0.0.1:%d/index.html" % server.server_address[1],
                   WEBKIT_DISABLE_COMPOSITING_MODE="1")
        program = subprocess.Popen([os.path.join(self.home, ".local", "bin", "vorn")], env=env,
                                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.addCleanup(self.end, program)

        # The helper the program starts is the installed one, found through the link.
        helper = None
        deadline = time.monotonic() + 60
        while helper is None and time.monotonic() < deadline:
            with self.assertRaises(subprocess.TimeoutExpired, msg="the program ended"):
                program.wait(timeout=0.05)
            helper = next((pid for pid in children(program.pid)
                           if exe_of(pid) == os.path.realpath(installed_helper)), None)
        self.assertIsNotNone(helper, "no helper from %s started" % installed_helper)

    @unittest.skipUnless(os.environ.get("DISPLAY"), "needs an X display (run under xvfb-run)")
    def test_the_installed_plugins_load_and_run_the_helpers_beside_them(self):
        result = run([], self.home)
        self.assertEqual(result.returncode, 0, result.stdout)
        env = dict(os.environ, VORN_INSTALLED_VST3=os.path.join(self.home, ".vst3", "Vorn.vst3"),
                   VORN_INSTALLED_VST2=os.path.join(self.home, ".vst", "libVorn.so"))
        host = subprocess.run([HOST_TESTS, "--gtest_filter=Formats/InstalledPluginPeer.*"], env=env,
                              stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True, timeout=240)
        self.assertEqual(host.returncode, 0, host.stdout)
        self.assertIn("[  PASSED  ] 2 tests", host.stdout)
        self.assertNotIn("SKIPPED", host.stdout)

    @staticmethod
    def end(program):
        """Ends the program this test started; its helper ends when its pipe closes."""
        helpers = children(program.pid)
        program.terminate()
        try:
            program.wait(timeout=20)
        except subprocess.TimeoutExpired:
            program.kill()
            program.wait()
        for pid in helpers:
            try:
                os.kill(pid, 9)  # a helper that outlived its program: ours, by its id
            except ProcessLookupError:
                pass

    def test_without_a_build_it_says_so_and_installs_nothing(self):
        env = dict(os.environ, HOME=self.home)
        result = subprocess.run([sys.executable, INSTALL, "--build", os.path.join(self.scratch.name, "none")],
                                env=env, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
        self.assertNotEqual(result.returncode, 0)
        self.assertIn("no build in", result.stdout)
        self.assertEqual(tree(self.home), set())


if __name__ == "__main__":
    BUILD = os.path.abspath(sys.argv.pop(1))
    ARTEFACTS = os.path.abspath(sys.argv.pop(1))
    BRIDGE_ARTEFACTS = os.path.abspath(sys.argv.pop(1))
    HOST_TESTS = os.path.abspath(sys.argv.pop(1))
    unittest.main(verbosity=2)
