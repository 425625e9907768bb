#!/usr/bin/env python3
"""What a screen reader meets in the window on Linux, read from the AT-SPI bus as Orca reads it.

The window runs under Xvfb; a private D-Bus session carries AT-SPI's own bus (at-spi-bus-launcher)
with the screen reader marked as running. pyatspi records the events while ui_atspi_driver plays
the user (Tab four times, then a download that breaks off and resumes). Fails on:
  - a status change the customer sees that no notification announced, or progress announced
    for every block;
  - a Tab stop other than Continue, the ordering button, the checked version and the code again,
    or one that is not shown or has no name;
  - a focusable object without a name anywhere in the window, or a version choice that is not
    one group named with its question;
  - a window frame, at its minimum size, outside the screen's free area at 100 %, 150 % or 200 %
    of 1366 x 768 (under openbox, which draws frames).
Exits 77 (CTest's skip) with the reason when this machine lacks what it needs.
  atspi_test.py <ui_atspi_driver>
"""
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import time

SKIP = 77
LAUNCHER = "/usr/libexec/at-spi-bus-launcher"


def skip(reason):
    print(f"SKIP: {reason}")
    sys.exit(SKIP)


class Processes:
    """What the test starts, each ended by its own PID in reverse order."""

    def __init__(self):
        self.started = []

    def start(self, args, **kwargs):
        process = subprocess.Popen(args, **kwargs)
        self.started.append(process)
        return process

    def stop(self):
        for process in reversed(self.started):
            if process.poll() is None:
                process.send_signal(signal.SIGTERM)
                try:
                    process.wait(10)
                except subprocess.TimeoutExpired:
                    process.kill()
                    process.wait()


def start_xvfb(processes, size):
    read_end, write_end = os.pipe()
    processes.start(["Xvfb", "-displayfd", str(write_end), "-screen", "0", f"{size}x24",
                     "-dpi", "96", "-nolisten", "tcp"], pass_fds=[write_end],
                    stderr=subprocess.DEVNULL)
    os.close(write_end)
    number = b""
    while not number.endswith(b"\n"):
        chunk = os.read(read_end, 16)
        if not chunk:
            raise RuntimeError("Xvfb did not start")
        number += chunk
    os.close(read_end)
    return ":" + number.decode().strip()


def start_session_bus(processes, folder):
    config = os.path.join(folder, "bus.conf")
    with open(config, "w", encoding="utf-8") as out:
        out.write(
            '<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"\n'
            ' "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">\n'
            f"<busconfig><type>session</type><listen>unix:dir={folder}</listen>"
            '<policy context="default"><allow send_destination="*" eavesdrop="true"/>'
            '<allow eavesdrop="true"/><allow own="*"/></policy></busconfig>\n')
    bus = processes.start(["dbus-daemon", f"--config-file={config}", "--nofork",
                           "--print-address"], stdout=subprocess.PIPE, text=True)
    return bus.stdout.readline().strip()


def mark_screen_reader_running(address):
    """As Orca does at its start: Qt's bridge then comes up by itself."""
    from gi.repository import Gio, GLib
    flags = (Gio.DBusConnectionFlags.AUTHENTICATION_CLIENT |
             Gio.DBusConnectionFlags.MESSAGE_BUS_CONNECTION)
    connection = Gio.DBusConnection.new_for_address_sync(address, flags, None, None)
    deadline = time.monotonic() + 20
    while True:
        try:
            for name in ("IsEnabled", "ScreenReaderEnabled"):
                connection.call_sync("org.a11y.Bus", "/org/a11y/bus",
                                     "org.freedesktop.DBus.Properties", "Set",
                                     GLib.Variant("(ssv)", ("org.a11y.Status", name,
                                                            GLib.Variant("b", True))),
                                     None, Gio.DBusCallFlags.NONE, 5000, None)
            return
        except GLib.Error:
            if time.monotonic() > deadline:
                raise
            time.sleep(0.2)


def the_window_as_a_reader_hears_it(driver, folder, environment):
    import pyatspi
    from gi.repository import GLib

    failures = []
    notifications = []     # the name of each notification as it showed
    status_changes = []    # the status line's texts as the eye sees them change
    focus_stops = []       # (name, role, showing and visible) of each focus after "ready"
    phase = {"now": "start"}
    status_line = {"path": None}  # the label that shows the status, found by its text
    app = subprocess.Popen([driver, folder], env=environment, stdout=subprocess.PIPE, text=True)

    def on_event(event):
        try:
            source = event.source
            if source is None or source.get_process_id() != app.pid:
                return
            role = source.getRole()
            if event.type.startswith("object:state-changed:showing"):
                if role == pyatspi.ROLE_NOTIFICATION and event.detail1:
                    notifications.append(source.name)
            elif event.type.startswith("object:property-change:accessible-name"):
                if phase["now"] == "download" and source.path == status_line["path"]:
                    status_changes.append(source.name)
            elif event.type.startswith("object:state-changed:focused"):
                if event.detail1 and phase["now"] == "tabbing":
                    state = source.getState()
                    seen = state.contains(pyatspi.STATE_SHOWING) and \
                        state.contains(pyatspi.STATE_VISIBLE)
                    focus_stops.append((source.name, source.getRoleName(), seen))
        except Exception:  # an object of a dialog gone meanwhile: nothing left to hear
            pass

    for kind in ("object:state-changed:showing", "object:state-changed:focused",
                 "object:property-change:accessible-name"):
        pyatspi.Registry.registerEventListener(on_event, kind)

    def walk_tree():
        window = None
        for application in pyatspi.Registry.getDesktop(0):
            if application is not None and application.get_process_id() == app.pid:
                window = application
        if window is None:
            failures.append("the window is not on the accessibility bus")
            return
        unnamed, groups = [], []

        def visit(node, path):
            state = node.getState()
            here = f"{path}/{node.getRoleName()}"
            if state.contains(pyatspi.STATE_FOCUSABLE) and state.contains(pyatspi.STATE_SHOWING) \
                    and not node.name.strip():
                unnamed.append(here)
            if node.getRole() == pyatspi.ROLE_LABEL and node.name.startswith("Версия для "):
                status_line["path"] = node.path
            if node.getRole() == pyatspi.ROLE_PANEL and node.name:
                radios = [node.getChildAtIndex(i).name for i in range(node.childCount)
                          if node.getChildAtIndex(i).getRole() == pyatspi.ROLE_RADIO_BUTTON]
                groups.append((node.name, radios))
            for i in range(node.childCount):
                child = node.getChildAtIndex(i)
                if child is not None:
                    visit(child, here)

        visit(window, "")
        print(f"named groups: {groups}")
        if unnamed:
            failures.append(f"focusable objects without a name: {unnamed}")
        if ("Выберите версию ЛУМИКОНА", ["Для Windows", "Для Mac"]) not in groups:
            failures.append(f"no group «Выберите версию ЛУМИКОНА» of both versions: {groups}")

    def answer(word):
        open(os.path.join(folder, word), "w").close()

    def on_line(*_):
        line = app.stdout.readline()
        if not line:
            pyatspi.Registry.stop()
            return False
        word = line.strip()
        print(f"driver: {word}")
        if word == "ready":
            walk_tree()
            phase["now"] = "tabbing"
            answer(word)
        elif word == "tabbed":
            # The last focus event may still be on its way.
            GLib.timeout_add(500, lambda: (phase.update(now="download"), answer(word))[1] and False)
        elif word == "done":
            GLib.timeout_add(500, lambda: answer(word) and False)
        return True

    GLib.io_add_watch(app.stdout, GLib.IO_IN | GLib.IO_HUP, on_line)
    GLib.timeout_add_seconds(90, lambda: (failures.append("timed out"), pyatspi.Registry.stop()))
    pyatspi.Registry.start()
    if app.poll() is None:
        app.terminate()
    app.wait()

    print(f"focus stops: {focus_stops}")
    expected_stops = ["Продолжить загрузку", "Заказать код доступа в Telegram", "Для Windows",
                      "Код доступа"]
    if [name for name, _, _ in focus_stops] != expected_stops:
        failures.append(f"Tab went {focus_stops}, not {expected_stops}")
    for name, role, seen in focus_stops:
        if not name or not seen:
            failures.append(f"an invisible or unnamed tab stop: {role} «{name}»")

    print(f"announced: {notifications}")
    print(f"the status line changed {len(status_changes)} times during the transfer")
    wanted = ["Версия для Windows готова. Введите код доступа", "Проверяем код доступа…",
              "Код принят. Начинаем загрузку…", "Связь прервалась, продолжаем загрузку…",
              "ЛУМИКОН успешно загружен"]
    at = 0
    for text in notifications:
        if at < len(wanted) and text == wanted[at]:
            at += 1
    if at < len(wanted):
        failures.append(f"not announced in order: {wanted[at:]}")
    breaks = [i for i, text in enumerate(notifications) if text.startswith("Связь прервалась")]
    if breaks and not any(t.startswith("Скачано") for t in notifications[breaks[0] + 1:]):
        failures.append("the resumption after the break was not announced")
    progress = [t for t in notifications if t.startswith("Скачано")]
    # 52 blocks in all (12 before the break, 40 after): a tenth of the file is 4 of them.
    if not progress or len(progress) * 3 > len(status_changes):
        failures.append(f"{len(progress)} progress announcements for {len(status_changes)} blocks")
    return failures


def the_frame_on_screen(driver, folder, environment):
    failures = []
    for scale in ("1", "1.5", "2"):
        run = subprocess.run([driver, folder, "frame"], env=dict(environment, QT_SCALE_FACTOR=scale),
                             stdout=subprocess.PIPE, text=True, timeout=60)
        lines = [line.split() for line in run.stdout.splitlines() if line.startswith("frame ")]
        if not lines:
            failures.append(f"at {scale}: the driver reported no frame")
            continue
        x, y, w, h, ax, ay, aw, ah = map(int, lines[0][1:])
        print(f"at {scale}: frame {w}x{h}+{x}+{y} in {aw}x{ah}+{ax}+{ay}")
        if x < ax or y < ay or x + w > ax + aw or y + h > ay + ah:
            failures.append(f"at {scale}: frame {w}x{h}+{x}+{y} leaves {aw}x{ah}+{ax}+{ay}")
    return failures


def main():
    if len(sys.argv) != 2:
        print(__doc__)
        return 2
    driver = os.path.abspath(sys.argv[1])
    for tool in ("Xvfb", "dbus-daemon", "openbox"):
        if shutil.which(tool) is None:
            skip(f"{tool} is not installed (scripts/setup.sh installs it)")
    if not os.access(LAUNCHER, os.X_OK):
        skip(f"{LAUNCHER} is missing (at-spi2-core)")
    try:
        import gi
        gi.require_version("Atspi", "2.0")
        import pyatspi  # noqa: F401
    except (ImportError, ValueError) as error:
        skip(f"pyatspi is not installed (python3-pyatspi): {error}")

    folder = tempfile.mkdtemp(prefix="lumikon-atspi-")
    processes = Processes()
    failures = []
    try:
        display = start_xvfb(processes, "1366x768")
        address = start_session_bus(processes, folder)
        base = {key: value for key, value in os.environ.items()
                if not key.startswith(("QT_", "AT_SPI", "DBUS_", "XDG_SESSION"))}
        environment = dict(base, DISPLAY=display, DBUS_SESSION_BUS_ADDRESS=address,
                           QT_QPA_PLATFORM="xcb", NO_AT_BRIDGE="1",
                           # Qt's own switch for the desktop's "screen reader on": Qt 6.4
                           # does not follow the bus's setting made below on a bare session.
                           QT_LINUX_ACCESSIBILITY_ALWAYS_ON="1")
        processes.start([LAUNCHER, "--launch-immediately"], env=environment)
        os.environ.update(DISPLAY=display, DBUS_SESSION_BUS_ADDRESS=address)
        os.environ.pop("AT_SPI_BUS_ADDRESS", None)
        mark_screen_reader_running(address)
        # A window manager activates the window and draws its frame.
        processes.start(["openbox", "--sm-disable"], env=environment,
                        stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        failures += the_window_as_a_reader_hears_it(driver, folder, environment)
        failures += the_frame_on_screen(driver, folder, environment)
    finally:
        processes.stop()
        shutil.rmtree(folder, ignore_errors=True)
    for failure in failures:
        print(f"FAIL: {failure}")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
