#!/usr/bin/env python3
"""Random scenarios for swiftcrest-sim, run by hand: presses, holds, profile switches of every
kind, a second mouse, detaches, session switches, daemon restarts, quits, long macros and waits,
in random order. Each scenario ends with every button let go and a wait past the longest macro,
and its log must show nothing held and nothing repeating: every key pressed released once after
its press, no repeat of a key not down, no key at all in the last five seconds, the gauge closed,
and no key pressed that no mapping names.

  tools/swiftcrest-sim/random-scenarios.py [COUNT] [FIRST-SEED]

SIM names the simulator (default: the release build's). A failing scenario is kept as
/tmp/swiftcrest-random-SEED.scn with its log beside it, and the exit status is 1.
"""
import os
import random
import re
import subprocess
import sys
import time

ROOT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..")
SIM = os.environ.get("SIM", os.path.join(ROOT, "build/release/tools/swiftcrest-sim/swiftcrest-sim"))


def item(map_type, text="", nested=None):
    head = bytes([map_type] + ([nested] if nested is not None else []))
    return (head + text.encode()).hex()


# Buttons 2 and 3 hold on-the-fly sensitivity in profiles 1 and 5, are keys in profile 2 and
# "next profile" in profile 3; profile 4 has eight entries, which the driver refuses.
PROFILES = {
    1: [item(0), item(8), item(8), item(3, "12"), item(5, "513,2048,3000,257", nested=4), item(10), item(11)],
    2: [item(0), item(3, "14,15"), item(3, "16"), item(7, "21504"), item(5, "17", nested=3), item(6, "16384"),
        item(11)],
    3: [item(2), item(7, "20480"), item(7, "20480"), item(3), item(3, "18,"), item(4, "520,2048,99999,264"),
        item(11)],
    4: [item(0), item(1), item(3, "0"), item(3, "0"), item(4, "768"), item(10), item(11), item(3, "0")],
    5: [item(0), item(5, "17", nested=3), item(8), item(3, "19"), item(12), item(10), item(8)],
}
NAMED_KEYS = {1, 8, 12, 14, 15, 16, 17, 18, 19}
BUTTONS = [1, 2, 3, 4, 5]


def scenario(seed):
    rng = random.Random(seed)
    lines = ["login tester 1000", "agent start", "mouse attach m", "wait 16s"]
    lines += ["prefs set %d ButtonMappings=%s" % (n, ",".join(p)) for n, p in PROFILES.items()]
    lines += ["prefs post 1", "wait 1s"]
    mice = {"m": set()}  # name -> buttons held (0 for the profile button)
    newest = "m"
    agent = True
    active = True
    actions = ["button"] * 30 + ["profile-button"] * 3 + ["wheel"] * 5 + ["move"] * 3 + ["wait"] * 8 + \
              ["long-wait"] * 2 + ["profile"] * 5 + ["attach"] * 3 + ["detach"] * 2 + ["restart"] * 2 + \
              ["session"] * 2 + ["agent"] * 2
    for _ in range(rng.randint(100, 150)):
        action = rng.choice(actions)
        name = newest if rng.random() < 0.8 else rng.choice(sorted(mice))
        held = mice[name]
        if action == "button":
            pressed = sorted(b for b in held if b)
            if pressed and rng.random() < 0.6:
                button = rng.choice(pressed)
            elif name == newest:
                button = rng.choice(BUTTONS)
            else:
                continue  # on another mouse the user only lets go
            lines.append(("release %s %d" if button in held else "press %s %d") % (name, button))
            held ^= {button}
        elif action == "profile-button":
            if 0 in held or name == newest:
                lines.append("profile-button %s %s" % (name, "up" if 0 in held else "down"))
                held ^= {0}
        elif action == "wheel":
            lines.append("wheel %s %d" % (name, rng.choice([1, -1])))
        elif action == "move":
            lines.append("move %s %d %d" % (name, rng.randint(-20, 20), rng.randint(-20, 20)))
        elif action == "wait":
            lines.append("wait %dms" % rng.randint(10, 900))
        elif action == "long-wait":
            lines.append("wait %ds" % rng.randint(2, 70))
        elif action == "profile":
            number = rng.randint(1, 5)
            if rng.random() < 0.5:
                lines.append("prefs number %d" % number)
            lines.append("prefs post %d" % number)
        elif action == "attach" and len(mice) < 2:
            newest = "n" if "m" in mice else "m"
            mice[newest] = set()
            lines.append("mouse attach %s" % newest)
        elif action == "detach" and len(mice) > 1:
            del mice[name]
            lines.append("mouse detach %s" % name)
            newest = next(iter(mice))
        elif action == "restart":
            lines.append("daemon restart")
            newest = sorted(mice)[-1]  # the daemon attaches them anew in name order: the last takes over
        elif action == "session":
            lines.append("session %s" % ("inactive" if active else "active"))
            active = not active
        elif action == "agent":
            if agent:
                lines.append("agent quit")
                agent = False
            elif active:
                # It starts with no button held: a hold begun before cannot be told from presses.
                for other, buttons in mice.items():
                    lines += ["release %s %d" % (other, b) for b in sorted(buttons) if b]
                    if 0 in buttons:
                        lines.append("profile-button %s up" % other)
                    buttons.clear()
                lines += ["agent start", "wait 2s"]
                agent = True
    for other, buttons in mice.items():
        lines += ["release %s %d" % (other, b) for b in sorted(buttons) if b]
        if 0 in buttons:
            lines.append("profile-button %s up" % other)
    lines += ["wait 61s", "prefs dump", "wait 5s"]
    return "\n".join(lines) + "\n"


KEY = re.compile(r"^\[(\d+)\.(\d+)\] (key|modifier) (down|up) (\d+)( repeat)?$")


def check(log):
    """Why the log shows something held or repeating, or None."""
    down = {}
    quiet_from = None
    overlay = "hide"
    for line in log.splitlines():
        if line[9:16] == " prefs ":
            quiet_from = line[:9]
        if line.endswith("overlay hide") or " overlay show " in line:
            overlay = "hide" if line.endswith("overlay hide") else "show"
        match = KEY.match(line)
        if not match:
            continue
        if quiet_from is not None:
            return "a key after everything was let go: " + line
        code = int(match.group(5))
        if match.group(3) == "key" and match.group(4) == "down" and code not in NAMED_KEYS:
            return "a key no mapping names: " + line
        if match.group(6):
            if down.get(code, 0) <= 0:
                return "a repeat of a key not down: " + line
        elif match.group(4) == "down":
            down[code] = down.get(code, 0) + 1
        else:
            if down.get(code, 0) <= 0:
                return "a release without its press: " + line
            down[code] -= 1
    held = sorted(code for code, count in down.items() if count)
    if held:
        return "keys left down: %s" % held
    if overlay == "show":
        return "the gauge left open"
    return None


def main():
    count = int(sys.argv[1]) if len(sys.argv) > 1 else 2000
    first = int(sys.argv[2]) if len(sys.argv) > 2 else 1
    failures = 0
    steps = 0
    start = time.monotonic()
    for seed in range(first, first + count):
        text = scenario(seed)
        steps += text.count("\n")
        run = subprocess.run([SIM, "-"], input=text, capture_output=True, text=True, timeout=300)
        why = "exit status %d: %s" % (run.returncode, run.stderr.strip()) if run.returncode else check(run.stdout)
        if why:
            failures += 1
            with open("/tmp/swiftcrest-random-%d.scn" % seed, "w") as out:
                out.write(text)
            with open("/tmp/swiftcrest-random-%d.out" % seed, "w") as out:
                out.write(run.stdout)
            print("seed %d: %s" % (seed, why), flush=True)
    elapsed = time.monotonic() - start
    print("%d scenarios (%d lines) in %.1f s, %d failed" % (count, steps, elapsed, failures))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
