#!/usr/bin/env python3
"""What a user installs, installed into a scratch folder and run from there.

make_install: `make install PREFIX=/opt/tones-test DESTDIR=scratch` through the project's
own Makefile puts exactly the two programs and their man pages under DESTDIR + PREFIX, and
the programs there answer --version; `make uninstall` with the same PREFIX and DESTDIR
removes them all again.

install_deps: scripts/install-deps, with every package missing (a stand-in dpkg-query
says so) and stand-ins for apt-get and sudo that record what they are asked: `run` asks
only for what building and running build/tones needs, each need adds its own, the script
says what it installs and why before it does, in two columns, and waits for another apt;
a user who is neither root nor has sudo is told in one line what to run as root.

npm_unreachable: scripts/npm-packages, when npm's registry does not answer, says so with
npm's own reason, and fetches nothing.

install_deps_side_by_side: two runs of scripts/install-deps at once, as `make -j` starts
them, against a stand-in apt-get: one apt-get at a time, and the packages installed once.

debian_package: `make package` builds a .deb; dpkg installs it into a scratch root whose
database holds this machine's own entries for the packages it depends on, so dpkg checks
the dependencies against what is really installed here; the programs installed from it
answer --version; lintian finds no error in it; and `make install`'s manifest in the build
folder is left as it was.

    test_package.py --source DIR --build DIR --version X.Y.Z CASE
"""

import argparse
import gzip
import os
import shutil
import socket
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
from harness import check, run_case  # noqa: E402  (tests/)

PROGRAMS = ("tones", "tones-pcspkr")
MAN_PAGES = ("tones.1.gz", "tones-pcspkr.1.gz")


def run(command, **options):
    """Runs a command to its end; its output is part of the failure when it fails."""
    result = subprocess.run(command, capture_output=True, text=True, timeout=240, **options)
    check(result.returncode == 0, "%s: status %d\n%s%s" % (" ".join(command), result.returncode,
                                                          result.stdout[-3000:],
                                                          result.stderr[-3000:]))
    return result.stdout


def make(arguments, args):
    """The project's Makefile on this build folder, as a user types it (not as a sub-make
    of the make that runs the tests)."""
    environment = {k: v for k, v in os.environ.items()
                   if k not in ("MAKEFLAGS", "MAKELEVEL", "MFLAGS", "DESTDIR")}
    return run(["make", "-C", args.source, "BUILD=" + args.build, *arguments], env=environment)


def files_under(root):
    return sorted(os.path.relpath(os.path.join(folder, name), root)
                  for folder, _, names in os.walk(root) for name in names)


def check_programs_answer(bin_folder, version):
    for program in PROGRAMS:
        answer = run([os.path.join(bin_folder, program), "--version"])
        check(answer == "%s %s\n" % (program, version), "%s --version: %r" % (program, answer))


def check_man_pages(folder, args):
    """tones(1) as man reads it, compressed; tones-pcspkr(1) a link to it."""
    with gzip.open(os.path.join(folder, "tones.1.gz")) as page, \
            open(os.path.join(args.source, "platform", "host", "tones.1"), "rb") as source:
        check(page.read() == source.read(), "tones.1.gz is not the page of the sources")
    link = os.readlink(os.path.join(folder, "tones-pcspkr.1.gz"))
    check(link == "tones.1.gz", "tones-pcspkr.1.gz links to %r" % link)


def case_make_install(args, scratch):
    prefix = "/opt/tones-test"
    make(["install", "PREFIX=" + prefix, "DESTDIR=" + scratch], args)
    expected = sorted(["opt/tones-test/bin/" + p for p in PROGRAMS] +
                      ["opt/tones-test/share/man/man1/" + m for m in MAN_PAGES])
    installed = files_under(scratch)
    check(installed == expected, "installed %s, expected %s" % (installed, expected))
    check_man_pages(os.path.join(scratch, prefix.lstrip("/"), "share", "man", "man1"), args)
    check_programs_answer(os.path.join(scratch, prefix.lstrip("/"), "bin"), args.version)
    make(["uninstall", "PREFIX=" + prefix, "DESTDIR=" + scratch], args)
    left = files_under(scratch)
    check(left == [], "left after make uninstall: %s" % left)


def dependencies(package_file):
    """The package names of its Depends field, without their versions."""
    field = run(["dpkg-deb", "--field", package_file, "Depends"])
    return [entry.split("(")[0].strip() for entry in field.split(",") if entry.strip()]


def scratch_dpkg_root(scratch, packages):
    """A dpkg root whose database holds this machine's status and file lists of `packages`."""
    admin = os.path.join(scratch, "var", "lib", "dpkg")
    for folder in ("info", "updates"):
        os.makedirs(os.path.join(admin, folder))
    os.makedirs(os.path.join(scratch, "var", "log"))
    with open(os.path.join(admin, "status"), "w") as status:
        status.write(run(["dpkg-query", "--status", *packages]))
    for name in run(["dpkg-query", "--show", "--showformat", "${Package}:${Architecture}\n",
                     *packages]).split():
        for candidate in (name, name.split(":")[0]):
            listing = "/var/lib/dpkg/info/%s.list" % candidate
            if os.path.exists(listing):
                shutil.copy(listing, os.path.join(admin, "info"))


def install_manifest(args):
    try:
        with open(os.path.join(args.build, "install_manifest.txt")) as manifest:
            return manifest.read()
    except FileNotFoundError:
        return None


def case_debian_package(args, scratch):
    manifest = install_manifest(args)
    output = make(["package", "PACKAGE_DIR=" + os.path.join(scratch, "out")], args)
    check(install_manifest(args) == manifest, "make package rewrote make install's manifest")
    packages = [line for line in output.split() if line.endswith(".deb")]
    check(len(packages) == 1, "make package printed %r" % output)
    package = packages[0]
    check(os.path.basename(package).startswith("tones_%s_" % args.version), "named %s" % package)
    fields = run(["dpkg-deb", "--field", package, "Package", "Version", "Description"])
    check("Package: tones\n" in fields and "Version: %s\n" % args.version in fields,
          "fields: %r" % fields)
    check("tones-pcspkr" in fields, "the description leaves out tones-pcspkr: %r" % fields)
    root = os.path.join(scratch, "root")
    needed = dependencies(package)
    check("libsdl2-2.0-0" in needed, "depends on %s" % needed)
    scratch_dpkg_root(root, needed)
    # Without --force-depends: dpkg refuses a dependency this machine does not satisfy.
    # --force-not-root lets a developer who is not root install into the scratch root too.
    run(["dpkg", "--root=" + root, "--force-not-root", "--install", package])
    listed = run(["dpkg", "--root=" + root, "--listfiles", "tones"]).split()
    for path in ["/usr/bin/" + p for p in PROGRAMS] + ["/usr/share/man/man1/" + m
                                                        for m in MAN_PAGES]:
        check(path in listed and os.path.exists(root + path), "%s not installed" % path)
    check_man_pages(os.path.join(root, "usr", "share", "man", "man1"), args)
    check_programs_answer(os.path.join(root, "usr", "bin"), args.version)
    # Errors only: lintian's warnings and notes are advice, not faults of the package.
    findings = subprocess.run(["lintian", "--fail-on", "error", package], capture_output=True,
                              text=True, timeout=240)
    print(findings.stdout, end="")
    check(findings.returncode == 0, "lintian finds errors in the package:\n%s%s"
          % (findings.stdout, findings.stderr))


# What building and running build/tones needs, and nothing else.
RUN_PACKAGES = ["build-essential", "cmake", "libsdl2-dev", "libpipewire-0.3-dev", "man-db"]


def without_sudo(scratch):
    """A PATH of this machine's commands, sudo left out."""
    folder = os.path.join(scratch, "system")
    os.makedirs(folder, exist_ok=True)
    for directory in os.environ["PATH"].split(":"):
        for name in os.listdir(directory) if os.path.isdir(directory) else []:
            link = os.path.join(folder, name)
            if name != "sudo" and not os.path.lexists(link):
                os.symlink(os.path.join(directory, name), link)
    return folder


def install_deps(args, scratch, needs, as_root, sudo=True):
    """scripts/install-deps NEEDS with stand-ins on PATH; its output and apt-get's calls."""
    stand_ins = os.path.join(scratch, "bin")
    shutil.rmtree(stand_ins, ignore_errors=True)
    os.makedirs(stand_ins)
    calls = os.path.join(scratch, "apt-calls")
    scripts = {
        "dpkg-query": "exit 1",  # nothing is installed
        "apt-get": 'echo "$*" >>"%s"' % calls,
        "id": "echo %d" % (0 if as_root else 1000),
    }
    if sudo:
        scripts["sudo"] = 'echo sudo >>"%s"; exec "$@"' % calls
    for name, body in scripts.items():
        path = os.path.join(stand_ins, name)
        with open(path, "w") as script:
            script.write("#!/bin/sh\n%s\n" % body)
        os.chmod(path, 0o755)
    if os.path.exists(calls):
        os.remove(calls)
    system = os.environ["PATH"] if sudo else without_sudo(scratch)
    environment = dict(os.environ, PATH=stand_ins + ":" + system)
    command = [os.path.join(args.source, "scripts", "install-deps"), *needs]
    if not sudo:
        result = subprocess.run(command, capture_output=True, text=True, timeout=60,
                                env=environment)
        return result, []
    output = run(command, env=environment)
    with open(calls) as recorded:
        return output, recorded.read().splitlines()


def case_install_deps(args, scratch):
    output, calls = install_deps(args, scratch, ["run"], as_root=True)
    installs = [call for call in calls if " install " in " %s " % call]
    check(len(installs) == 1, "apt-get calls: %r" % calls)
    asked = installs[0].split()
    check(sorted(word for word in asked if not word.startswith("-") and
                 word not in ("install", "DPkg::Lock::Timeout=600")) == sorted(RUN_PACKAGES),
          "run asked for %r" % asked)
    check(all("-o DPkg::Lock::Timeout=600" in call for call in calls),
          "an apt-get call that does not wait for the lock: %r" % calls)
    check("sudo" not in calls, "sudo used as root")
    for package in RUN_PACKAGES:
        check(any(line.split()[:1] == [package] and len(line.split()) > 1
                  for line in output.splitlines()),
              "%s not announced with its purpose:\n%s" % (package, output))
    check(output.index("installing") < output.index("done"), "output: %r" % output)

    # What `make test` asks for.
    output, calls = install_deps(args, scratch, ["run", "package", "dos", "guest", "web", "test"],
                                 as_root=False)
    asked = [call for call in calls if " install " in " %s " % call][0].split()
    for package in RUN_PACKAGES + ["dpkg-dev", "dosbox", "qemu-system-x86", "googletest", "tmux"]:
        check(package in asked, "%s not asked for by make test's needs: %r" % (package, asked))
    check("valgrind" not in asked, "a benchmark tool asked for by the tests")
    check(calls.count("sudo") == 2, "not through sudo when not root: %r" % calls)
    # Each purpose starts in one column, past the longest name (libpipewire-0.3-dev).
    announced = [line for line in output.splitlines() if line.startswith("  ")]
    columns = {len(line) - len(line[2:].split(None, 1)[1]) for line in announced}
    check(len(announced) > 20 and len(columns) == 1, "purposes not in one column:\n%s" % output)

    # Neither root nor sudo: one line saying what to run as root, and nothing installed.
    result, _ = install_deps(args, scratch, ["run"], as_root=False, sudo=False)
    check(result.returncode != 0 and not os.path.exists(os.path.join(scratch, "apt-calls")),
          "went on without root: %r" % result)
    advice = result.stderr.strip()
    check(len(advice.splitlines()) == 1 and "no sudo" in advice and
          ("apt-get install --no-install-recommends " + " ".join(RUN_PACKAGES)) in advice,
          "advice without sudo: %r" % result)


def case_npm_unreachable(args, scratch):
    with socket.socket() as unused:  # a port nothing listens on
        unused.bind(("127.0.0.1", 0))
        registry = "http://127.0.0.1:%d/" % unused.getsockname()[1]
    result = subprocess.run([os.path.join(args.source, "scripts", "npm-packages"), scratch],
                            capture_output=True, text=True, timeout=120,
                            env=dict(os.environ, npm_config_registry=registry))
    said = result.stderr
    check(result.returncode == 1 and ("cannot reach its registry, " + registry) in said,
          "npm-packages with no registry: %r" % result)
    check("npm says: ECONNREFUSED: " in said and "reason: connect ECONNREFUSED" in said,
          "npm's own reason not shown:\n%s" % said)
    check("https-proxy" in said, "no advice for a refused connection:\n%s" % said)
    check(not os.path.exists(os.path.join(scratch, "node_modules")), "fetched all the same")


# A stand-in apt-get for runs side by side: each call marks itself running for a while and
# notes any other call it finds running; `install` marks its packages installed, and the
# stand-in dpkg-query reports them so.
SIDE_BY_SIDE_APT = """
calls=%(calls)s
if ! mkdir "$calls.running" 2>/dev/null; then echo "overlap: $*" >>"$calls"; fi
echo "$*" >>"$calls"
sleep 1
case " $* " in *" install "*) touch %(installed)s ;; esac
rmdir "$calls.running" 2>/dev/null
exit 0
"""


def case_install_deps_side_by_side(args, scratch):
    """Two runs at once, as `make -j` starts them, with nothing installed: one apt-get at a
    time (apt fails on its lists' lock otherwise), and the packages installed once."""
    stand_ins = os.path.join(scratch, "bin")
    os.makedirs(stand_ins)
    calls = os.path.join(scratch, "apt-calls")
    installed = os.path.join(scratch, "installed")
    scripts = {
        "dpkg-query": '[ -e "%s" ] && echo "install ok installed"' % installed,
        "apt-get": SIDE_BY_SIDE_APT % {"calls": calls, "installed": installed},
        "id": "echo 0",
    }
    for name, body in scripts.items():
        path = os.path.join(stand_ins, name)
        with open(path, "w") as script:
            script.write("#!/bin/sh\n%s\n" % body)
        os.chmod(path, 0o755)
    environment = dict(os.environ, PATH=stand_ins + ":" + os.environ["PATH"])
    command = [os.path.join(args.source, "scripts", "install-deps"), "run"]
    runs = [subprocess.Popen(command, env=environment, stdout=subprocess.PIPE,
                             stderr=subprocess.STDOUT, text=True) for _ in range(2)]
    outputs = [run.communicate(timeout=240)[0] for run in runs]
    check(all(run.returncode == 0 for run in runs), "statuses %r:\n%s"
          % ([run.returncode for run in runs], "\n".join(outputs)))
    with open(calls) as recorded:
        lines = recorded.read().splitlines()
    check(not any(line.startswith("overlap") for line in lines),
          "two apt-get calls at once: %r" % lines)
    installs = [line for line in lines if " install " in " %s " % line]
    check(len(installs) == 1, "the packages installed %d times: %r" % (len(installs), lines))
    check(sum(" update" in " " + line for line in lines) == 1, "apt-get calls: %r" % lines)
    # The other run waited for the lock, or (started late on a busy machine) found
    # everything installed; either way it said no more than that.
    waited = [output for output in outputs if "install-deps: installing" not in output]
    check(len(waited) == 1 and waited[0].strip() in
          ("", "install-deps: waiting for another install-deps to finish"),
          "the run that did not install said %r" % waited)


CASES = {"make_install": case_make_install, "install_deps": case_install_deps,
         "install_deps_side_by_side": case_install_deps_side_by_side,
         "debian_package": case_debian_package, "npm_unreachable": case_npm_unreachable}


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--source", required=True)
    parser.add_argument("--build", required=True)
    parser.add_argument("--version", required=True)
    parser.add_argument("case", choices=sorted(CASES))
    args = parser.parse_args()
    scratch = tempfile.mkdtemp(prefix="tones-package-")
    try:
        return run_case(args.case, CASES[args.case], args, scratch)
    finally:
        shutil.rmtree(scratch, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
