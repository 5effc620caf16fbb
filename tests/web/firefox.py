"""Debian's firefox-esr, headless, driven over WebDriver BiDi: the standard protocol that Firefox
speaks on --remote-debugging-port, a websocket at /session."""
import base64
import json
import os
import subprocess
import tempfile
import time

import browsers
from websocket import Connection, ProtocolError

# WebDriver's key values.
KEYS = {"Tab": "\uE004", "Enter": "\uE007"}

# Firefox phones home on its own (updates, studies, safe browsing, captive portal checks, remote
# settings); none of it has anything to do with the page, so all of it stays off. The Remote
# Agent's own recommended preferences cover the rest. A release build takes the remote settings
# server from the preferences only where non-local connections are turned off, as they are here.
PREFERENCES = {
    "app.normandy.enabled": False,
    "app.update.disabledForTesting": True,
    "browser.aboutwelcome.enabled": False,
    "browser.newtabpage.enabled": False,
    "browser.region.network.url": "",
    "browser.safebrowsing.downloads.enabled": False,
    "browser.safebrowsing.malware.enabled": False,
    "browser.safebrowsing.phishing.enabled": False,
    "browser.search.update": False,
    "browser.shell.checkDefaultBrowser": False,
    "browser.startup.homepage_override.mstone": "ignore",
    "browser.topsites.contile.enabled": False,
    "datareporting.policy.dataSubmissionEnabled": False,
    "extensions.update.enabled": False,
    "media.gmp-manager.updateEnabled": False,
    "messaging-system.rsexperimentloader.enabled": False,
    "network.captive-portal-service.enabled": False,
    "network.connectivity-service.enabled": False,
    "network.dns.disablePrefetch": True,
    "network.prefetch-next": False,
    "services.settings.server": "data:,#remote-settings-dummy/v1",
    "toolkit.telemetry.enabled": False,
}

EVENTS = ["browsingContext.downloadWillBegin", "browsingContext.downloadEnd",
          "input.fileDialogOpened", "network.beforeRequestSent"]


class Firefox(browsers.Browser):
    name = "firefox"

    @staticmethod
    def missing():
        """Why this engine cannot run here, or None."""
        if browsers.executable("firefox-esr", "firefox"):
            return None
        return "firefox-esr is not installed (apt-get install firefox-esr)"

    def __init__(self, downloads):
        self.profile = tempfile.mkdtemp(prefix="tarnwick-firefox-")
        with open(os.path.join(self.profile, "user.js"), "w", encoding="utf-8") as f:
            for name, value in PREFERENCES.items():
                f.write(f"user_pref({json.dumps(name)}, {json.dumps(value)});\n")
        self.log = open(os.path.join(self.profile, "firefox.log"), "wb")
        # HOME is the fresh profile: Firefox refuses to run as root with a HOME that another user
        # owns, and so leaves the user's own home untouched whoever runs it. The page is served on
        # loopback or read from files, so Firefox may connect nowhere else.
        environment = dict(os.environ, HOME=self.profile, MOZ_CRASHREPORTER_DISABLE="1",
                           MOZ_DISABLE_NONLOCAL_CONNECTIONS="1")
        started = time.monotonic()
        self.process = subprocess.Popen(
            [browsers.executable("firefox-esr", "firefox"), "--headless", "--no-remote",
             "--profile", self.profile, "--remote-debugging-port", "0", "about:blank"],
            stdin=subprocess.DEVNULL, stdout=self.log, stderr=self.log, env=environment)
        # Firefox writes the port it chose into the profile once it listens.
        server = os.path.join(self.profile, "WebDriverBiDiServer.json")

        def listening():
            with open(server, encoding="utf-8") as f:
                return json.load(f).get("ws_port")

        try:
            port = self.wait_started(listening, "WebDriverBiDiServer.json")
            self.bidi = self.connection = Connection(f"ws://127.0.0.1:{port}/session",
                                                     browsers.WAIT)
            # A file chooser is left to the test, which answers it with input.setFiles.
            capabilities = self.bidi.call("session.new", {"capabilities": {"alwaysMatch": {
                "unhandledPromptBehavior": {"file": "ignore"}}}})["capabilities"]
            self.start_seconds = time.monotonic() - started
            self.version = f"Firefox {capabilities['browserVersion']}"
            self.bidi.call("session.subscribe", {"events": EVENTS})
            self.downloads = downloads
            self.bidi.call("browser.setDownloadBehavior", {"downloadBehavior": {
                "type": "allowed", "destinationFolder": downloads}})
        except BaseException:
            self.kill()
            raise

    def open(self, url, preload=None, viewport=(1000, 1300)):
        return FirefoxPage(self, url, preload, viewport)

    def quit(self):
        self.bidi.call("browser.close", {})


class FirefoxPage(browsers.Page):
    """A fresh tab on `url`, with its network requests recorded, in a view of `viewport` (width,
    height) from the start; `preload` runs before the page's own scripts."""

    def __init__(self, browser, url, preload, viewport):
        self.browser = browser
        self.bidi = browser.bidi
        self.context = self.call("browsingContext.create", type="tab")["context"]
        # A tab that is not the active one has no focus, and without focus the keyboard neither
        # moves it nor activates anything.
        self.call("browsingContext.activate", context=self.context)
        self.set_viewport(*viewport)
        self.preload = None
        if preload is not None:
            self.preload = self.call("script.addPreloadScript",
                                     functionDeclaration="() => {\n" + preload + "\n}",
                                     contexts=[self.context])["script"]
        self.call("browsingContext.navigate", context=self.context, url=url, wait="complete")

    def call(self, method, **params):
        return self.bidi.call(method, params)

    def _evaluate(self, expression, await_promise=True):
        result = self.call("script.evaluate", expression=expression,
                           target={"context": self.context}, awaitPromise=await_promise,
                           serializationOptions={"maxObjectDepth": 0})
        if result["type"] == "exception":
            raise AssertionError(f"{expression[:200]}: {result['exceptionDetails']}")
        return result["result"]

    def evaluate(self, expression):
        # BiDi gives values in its own typed form; JSON keeps them as the DevTools driver's.
        text = self._evaluate(f"Promise.resolve({expression})"
                              ".then((value) => JSON.stringify(value ?? null))")
        return json.loads(text["value"])

    def run_script(self, source):
        self._evaluate(source + "\n;undefined", await_promise=False)

    def _element(self, selector):
        return {"sharedId": self._evaluate(
            "document.querySelector(%s)" % browsers.quoted(selector))["sharedId"]}

    def _set_files(self, element, paths):
        try:
            self.call("input.setFiles", context=self.context, element=element, files=list(paths))
        except ProtocolError as error:
            if all(os.path.isfile(path) for path in paths):
                raise
            raise browsers.Unsupported(f"Firefox's input.setFiles takes no folder and no missing "
                                       f"file ({error})") from None

    def set_files(self, paths):
        self._set_files(self._element("#save"), paths)

    def drop_files(self, paths):
        self.drop_in_page(paths, "WebDriver BiDi")

    def _pointer(self, element):
        self.call("input.performActions", context=self.context, actions=[{
            "type": "pointer", "id": "mouse", "actions": [
                {"type": "pointerMove", "x": 0, "y": 0,
                 "origin": {"type": "element", "element": element}},
                {"type": "pointerDown", "button": 0}, {"type": "pointerUp", "button": 0}]}])

    def click(self, selector):
        self.evaluate("document.querySelector(%s).scrollIntoView({block: 'center'})"
                      % browsers.quoted(selector))
        self._pointer(self._element(selector))

    def press(self, key):
        value = KEYS[key]
        self.call("input.performActions", context=self.context, actions=[{
            "type": "key", "id": "keyboard", "actions": [
                {"type": "keyDown", "value": value}, {"type": "keyUp", "value": value}]}])

    def _event(self, method, since):
        return self.bidi.wait_event(lambda e: e.get("method") == method and
                                    e["params"].get("context") == self.context, method,
                                    since=since)

    def choose_files(self, open_chooser, paths):
        count = len(self.bidi.events)
        open_chooser()
        opened = self._event("input.fileDialogOpened", count)
        self._set_files({"sharedId": opened["params"]["element"]["sharedId"]}, paths)

    def download(self, start=None):
        count = len(self.bidi.events)
        (start or (lambda: self.click("#download")))()
        begin = self._event("browsingContext.downloadWillBegin", count)
        done = self._event("browsingContext.downloadEnd", count)
        if done["params"]["status"] != "complete":
            raise AssertionError("the download was cancelled")
        path = done["params"]["filepath"]
        with open(path, "rb") as f:
            data = f.read()
        os.remove(path)
        return begin["params"]["suggestedFilename"], data

    def set_viewport(self, width, height):
        self.call("browsingContext.setViewport", context=self.context,
                  viewport={"width": width, "height": height}, devicePixelRatio=1)

    def requests(self):
        return [e["params"]["request"]["url"] for e in self.bidi.events
                if e.get("method") == "network.beforeRequestSent" and
                e["params"].get("context") == self.context]

    def screenshot(self, path):
        data = self.call("browsingContext.captureScreenshot", context=self.context)["data"]
        with open(path, "wb") as f:
            f.write(base64.b64decode(data))

    def close(self):
        if self.preload is not None:
            self.call("script.removePreloadScript", script=self.preload)
        self.call("browsingContext.close", context=self.context)
