"""The page interface that the browser tests use, whatever engine runs the page.

A driver (chromium.py over the DevTools protocol, firefox.py over WebDriver BiDi, webkit.py over
classic WebDriver) starts its browser and gives, for one tab, the primitives below; what the tests
read and wait for is built on them here, once. Where an engine's protocol cannot do what a test asks, its driver raises
Unsupported, which the test reports as skipped with the reason.

Every wait is bounded and ends, when what it waits for does not come, with a Waited failure that
says how long it waited and for what.
"""
import base64
import contextlib
import json
import os
import shutil
import socket
import subprocess
import time
import unittest

from websocket import Waited

# How long a wait lasts. Here a run of the page takes under 0.3 s (the 16 MiB save included), a
# protocol command or event under 2 s (the axe-core check of a page the slowest) and a browser's
# start under 3 s: each limit is ten times that or more, for a loaded machine, and still short
# enough that a fault which leaves the page hanging fails each test within seconds.
WAIT = 20.0  # a run, a protocol command, an event
START = 30.0  # a browser's start

# Run before the page's own scripts in every tab: the page's uncaught errors, for a wait to end on
# at once.
WATCH = """window.tarnwickThrown = [];
window.addEventListener('error', (e) => window.tarnwickThrown.push(String(e.message)));
window.addEventListener('unhandledrejection',
                        (e) => window.tarnwickThrown.push('unhandled rejection: ' + e.reason));
"""


class Unsupported(unittest.SkipTest):
    """What this engine's protocol cannot show."""


class Browser:
    """A browser that a driver started: its process, its protocol connection (`connection`), its
    log and its fresh profile folder."""

    def quit(self):
        """Asks the browser to close, over its protocol."""
        raise NotImplementedError

    def wait_started(self, read, what):
        """Polls `read` (which may raise FileNotFoundError or ValueError while the file it reads is
        not there or not whole) until it gives what the browser writes once it listens. A browser
        that exits or runs out of START is ended and named with its log."""
        deadline = time.monotonic() + START
        while True:
            with contextlib.suppress(FileNotFoundError, ValueError):
                value = read()
                if value:
                    return value
            if self.process.poll() is not None:
                failure = RuntimeError(f"{self.name} exited with status {self.process.returncode}"
                                       f" before it wrote {what}; see {self.log.name}")
            elif time.monotonic() > deadline:
                failure = Waited(f"waited {START:g} s for {self.name} to write {what}; see "
                                 f"{self.log.name}")
            else:
                time.sleep(0.01)
                continue
            self.process.kill()
            self.process.wait()
            raise failure

    def kill(self):
        """Ends a browser that its driver could not finish starting."""
        if getattr(self, "connection", None) is not None:
            with contextlib.suppress(Exception):
                self.connection.close()
        self.process.kill()
        self.process.wait()
        self.log.close()

    def close(self):
        with contextlib.suppress(Exception):
            self.quit()
        self.connection.close()
        try:
            self.process.wait(timeout=10)
        except subprocess.TimeoutExpired:
            self.process.kill()
            self.process.wait()
        self.log.close()
        shutil.rmtree(self.profile, ignore_errors=True)


class Page:
    # What each driver gives for its tab.

    def evaluate(self, expression):
        """The JSON value of `expression` in the page, awaited when it is a promise."""
        raise NotImplementedError

    def run_script(self, source):
        """Runs a classic script in the page, as a script element would."""
        raise NotImplementedError

    def set_files(self, paths):
        """Puts the files into the picker, as a file chooser does."""
        raise NotImplementedError

    def drop_files(self, paths):
        """Drops the files on the page, as a file manager does."""
        raise NotImplementedError

    def click(self, selector):
        """Clicks the middle of the element with the mouse."""
        raise NotImplementedError

    def press(self, key):
        """Presses and releases "Tab" or "Enter" on the keyboard."""
        raise NotImplementedError

    def choose_files(self, open_chooser, paths):
        """Calls `open_chooser`, waits for the file chooser that it opens and picks `paths`."""
        raise NotImplementedError

    def download(self, start=None):
        """Starts a download with `start` (by default a click on the download link, as the browser
        holds back downloads that no user started); gives the name offered and the bytes saved."""
        raise NotImplementedError

    def set_viewport(self, width, height):
        raise NotImplementedError

    def requests(self):
        """The URLs of every request the tab has made."""
        raise NotImplementedError

    def screenshot(self, path):
        raise NotImplementedError

    def close(self):
        raise NotImplementedError

    # Built on them.

    def state(self):
        return self.evaluate("""(() => {
            const s = document.getElementById('screen');
            const d = document.getElementById('download');
            const n = document.getElementById('note');
            const v = document.getElementById('verdict');
            return {run: Number(s.dataset.run || 0), exit: s.dataset.exit ?? null,
                    error: s.dataset.error ?? null, verdict_error: v.dataset.error !== undefined,
                    screen: s.textContent, note: n.hidden ? null : n.textContent,
                    verdict: v.hidden ? null : v.textContent,
                    download: d ? d.getAttribute('download') : null,
                    focus: document.activeElement.id || document.activeElement.localName,
                    thrown: window.tarnwickThrown || []};
        })()""")

    def wait_run(self, before, started):
        """Waits for the run after the `before`th to end (#screen[data-exit]) or be refused
        (#screen[data-error]); fails at once if the page throws."""
        what = f"#screen[data-exit] or #screen[data-error] of run {before + 1}"
        while True:
            state = self.state()
            if state["run"] > before and (state["exit"] is not None or state["error"] is not None):
                state["seconds"] = time.monotonic() - started
                return state
            if state["thrown"]:
                raise AssertionError(f"the page threw while the test waited for {what}: "
                                     f"{state['thrown']}")
            if time.monotonic() - started > WAIT:
                raise Waited(f"waited {WAIT:g} s for {what}; the page shows {state}")
            time.sleep(0.01)

    def wait_until(self, expression, what):
        """Waits for `expression` to be true in the page; `what` names it for the failure."""
        started = time.monotonic()
        while not self.evaluate(expression):
            if time.monotonic() - started > WAIT:
                raise Waited(f"waited {WAIT:g} s for {what}")
            time.sleep(0.01)

    def _run(self, give):
        before = self.state()["run"]
        started = time.monotonic()
        give()
        return self.wait_run(before, started)

    def drop_in_page(self, paths, protocol):
        """A drop of the files made in the page itself, for a protocol that has no drop from outside
        it: it runs the page's own handler, and can carry no folder and no file that is not there."""
        if not all(os.path.isfile(path) for path in paths):
            raise Unsupported(f"{protocol} has no drop from outside the page, and one made in the "
                              f"page carries only files that exist")
        files = []
        for path in paths:
            with open(path, "rb") as f:
                files.append([os.path.basename(path), base64.b64encode(f.read()).decode()])
        self.run_script("""((files) => {
            const transfer = new DataTransfer();
            for (const [name, data] of files) {
                const text = atob(data);
                const bytes = new Uint8Array(text.length);
                for (let i = 0; i < text.length; i++) {
                    bytes[i] = text.charCodeAt(i);
                }
                transfer.items.add(new File([bytes], name));
            }
            for (const type of ["dragenter", "dragover", "drop"]) {
                document.body.dispatchEvent(new DragEvent(type, {bubbles: true, cancelable: true,
                                                                 dataTransfer: transfer}));
            }
        })(%s)""" % quoted(files))

    def pick(self, paths):
        """Picks `paths` and waits for the run it starts to end."""
        return self._run(lambda: self.set_files(paths))

    def drop(self, paths):
        """Drops `paths` and waits for the run it starts to end."""
        return self._run(lambda: self.drop_files(paths))

    def run_sample(self):
        """Clicks the sample button and waits for the run it starts to end."""
        return self._run(lambda: self.click("#sample"))

    def pick_by_keyboard(self, paths):
        """Opens the file chooser with Enter on the focused picker, picks `paths` there and waits
        for the run to end."""
        return self._run(lambda: self.choose_files(lambda: self.press("Enter"), paths))


def executable(*names):
    """The first of the browser's command names that is installed, or None."""
    for name in names:
        found = shutil.which(name)
        if found:
            return found
    return None


def free_port():
    """A loopback port that nothing listens on now, for a server or driver to take."""
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def quoted(value):
    """A Python value as a JavaScript literal."""
    return json.dumps(value)
