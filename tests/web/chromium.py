"""Debian's chromium, headless, driven over the DevTools protocol."""
import base64
import os
import subprocess
import tempfile
import time

import browsers
from websocket import Connection

# What the keys send: the key, its code, its Windows key code and the text it types.
KEYS = {"Tab": ("Tab", 9, None), "Enter": ("Enter", 13, "\r")}


class Chromium(browsers.Browser):
    name = "chromium"

    @staticmethod
    def missing():
        """Why this engine cannot run here, or None."""
        return None if browsers.executable("chromium") else "chromium is not installed"

    def __init__(self, downloads):
        self.profile = tempfile.mkdtemp(prefix="tarnwick-chromium-")
        self.log = open(os.path.join(self.profile, "chromium.log"), "wb")
        flags = ["--headless=new", "--disable-gpu", "--no-first-run",
                 "--disable-background-networking", "--disable-component-update", "--disable-sync",
                 f"--user-data-dir={self.profile}", "--remote-debugging-port=0"]
        if os.geteuid() == 0:
            flags.append("--no-sandbox")  # chromium's sandbox refuses to run as root
        started = time.monotonic()
        self.process = subprocess.Popen([browsers.executable("chromium"), *flags, "about:blank"],
                                        stdin=subprocess.DEVNULL, stdout=self.log,
                                        stderr=self.log)
        active = os.path.join(self.profile, "DevToolsActivePort")

        def listening():
            with open(active, encoding="ascii") as f:
                lines = f.read().split("\n")
            return lines if len(lines) >= 2 and lines[1] else None

        try:
            port, path = self.wait_started(listening, "DevToolsActivePort")[:2]
            self.tools = self.connection = Connection(f"ws://127.0.0.1:{port}{path}",
                                                      browsers.WAIT)
            self.start_seconds = time.monotonic() - started
            self.version = self.tools.call("Browser.getVersion", {})["product"]
            self.downloads = downloads
            self.tools.call("Browser.setDownloadBehavior", {
                "behavior": "allowAndName", "downloadPath": downloads, "eventsEnabled": True})
        except BaseException:
            self.kill()
            raise

    def open(self, url, preload=None, viewport=(1000, 1300)):
        return ChromiumPage(self, url, preload, viewport)

    def quit(self):
        self.tools.call("Browser.close", {})


class ChromiumPage(browsers.Page):
    """A fresh tab on `url`, with its network requests recorded, in a view of `viewport` (width,
    height) from the start; `preload` runs before the page's own scripts."""

    def __init__(self, browser, url, preload, viewport):
        self.browser = browser
        self.tools = browser.tools
        self.target = self.tools.call("Target.createTarget", {"url": "about:blank"})["targetId"]
        self.session = self.tools.call("Target.attachToTarget", {
            "targetId": self.target, "flatten": True})["sessionId"]
        for domain in ("Network", "Page", "DOM", "Runtime"):
            self.call(domain + ".enable")
        self.set_viewport(*viewport)
        if preload is not None:
            self.call("Page.addScriptToEvaluateOnNewDocument", source=preload)
        self.call("Page.navigate", url=url)
        self.tools.wait_event(lambda e: e.get("sessionId") == self.session and
                              e["method"] == "Page.loadEventFired", "Page.loadEventFired of " + url)

    def call(self, method, **params):
        return self.tools.call(method, params, sessionId=self.session)

    def _evaluate(self, expression):
        result = self.call("Runtime.evaluate", expression=expression, returnByValue=True,
                           awaitPromise=True)
        if "exceptionDetails" in result:
            raise AssertionError(f"{expression[:200]}: {result['exceptionDetails']}")
        return result["result"].get("value")

    def evaluate(self, expression):
        return self._evaluate(expression)

    def run_script(self, source):
        self._evaluate(source)

    def _input(self):
        return self.call("DOM.querySelector", selector="#save",
                         nodeId=self.call("DOM.getDocument")["root"]["nodeId"])["nodeId"]

    def set_files(self, paths):
        self.call("DOM.setFileInputFiles", files=list(paths), nodeId=self._input())

    def drop_files(self, paths):
        # A real drop from outside the page, trusted, with the files' entries as a file manager
        # gives them.
        data = {"items": [], "files": list(paths), "dragOperationsMask": 1}
        for kind in ("dragEnter", "dragOver", "drop"):
            self.call("Input.dispatchDragEvent", type=kind, x=500, y=40, data=data)

    def click(self, selector):
        x, y = self.evaluate("""((selector) => {
            const element = document.querySelector(selector);
            element.scrollIntoView({block: 'center'});
            const box = element.getBoundingClientRect();
            return [box.left + box.width / 2, box.top + box.height / 2];
        })(%s)""" % browsers.quoted(selector))
        for kind in ("mousePressed", "mouseReleased"):
            self.call("Input.dispatchMouseEvent", type=kind, x=x, y=y, button="left",
                      clickCount=1)

    def press(self, key):
        name, code, text = KEYS[key]
        for kind in ("keyDown", "keyUp"):
            params = {"type": kind, "key": name, "code": name, "windowsVirtualKeyCode": code}
            if text and kind == "keyDown":
                params["text"] = text
            self.call("Input.dispatchKeyEvent", **params)

    def choose_files(self, open_chooser, paths):
        self.call("Page.setInterceptFileChooserDialog", enabled=True)
        count = len(self.tools.events)
        open_chooser()
        opened = self.tools.wait_event(lambda e: e.get("sessionId") == self.session and
                                       e["method"] == "Page.fileChooserOpened",
                                       "Page.fileChooserOpened", since=count)
        self.call("DOM.setFileInputFiles", files=list(paths),
                  backendNodeId=opened["params"]["backendNodeId"])
        self.call("Page.setInterceptFileChooserDialog", enabled=False)

    def download(self, start=None):
        count = len(self.tools.events)
        (start or (lambda: self.click("#download")))()
        begin = self.tools.wait_event(lambda e: e["method"] == "Browser.downloadWillBegin",
                                      "Browser.downloadWillBegin", since=count)
        guid = begin["params"]["guid"]
        done = self.tools.wait_event(lambda e: e["method"] == "Browser.downloadProgress" and
                                     e["params"]["guid"] == guid and
                                     e["params"]["state"] in ("completed", "canceled"),
                                     "Browser.downloadProgress of a finished download",
                                     since=count)
        if done["params"]["state"] != "completed":
            raise AssertionError("the download was cancelled")
        path = os.path.join(self.browser.downloads, guid)
        with open(path, "rb") as f:
            data = f.read()
        os.remove(path)
        return begin["params"]["suggestedFilename"], data

    def set_viewport(self, width, height):
        self.call("Emulation.setDeviceMetricsOverride", width=width, height=height,
                  deviceScaleFactor=1, mobile=False)

    def requests(self):
        return [e["params"]["request"]["url"] for e in self.tools.events
                if e.get("sessionId") == self.session and
                e["method"] == "Network.requestWillBeSent"]

    def screenshot(self, path):
        with open(path, "wb") as f:
            f.write(base64.b64decode(self.call("Page.captureScreenshot", format="png")["data"]))

    def close(self):
        self.tools.call("Target.closeTarget", {"targetId": self.target})
