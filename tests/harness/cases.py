"""A check that fails its case, and running one named case to a PASS or FAIL line and the
status CTest reads."""


class Failure(Exception):
    """A check that did not hold; the message says what was seen instead."""


def check(condition, message):
    if not condition:
        raise Failure(message)


def run_case(name, case, *arguments):
    """Runs case(*arguments): 0 after a PASS line, 1 after a FAIL line that says why."""
    try:
        case(*arguments)
    except Failure as failure:
        print("FAIL %s: %s" % (name, failure))
        return 1
    print("PASS %s" % name)
    return 0
