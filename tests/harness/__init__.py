"""What every test driver shares: a check that fails its case and running one case to a
PASS or FAIL line (cases), one polling helper (polling), the figures the drivers agree on
(constants), the program in a tmux pane of its own (tmux_pane), and recorded sound read and
measured (samples).

A driver is a script in a folder of tests/ (or bench/); it puts tests/ on its path and
imports from here:

    sys.dont_write_bytecode = True  # no __pycache__ in the source tree
    sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
    from harness import Pane, check, run_case, wait_for
"""

from harness.cases import Failure, check, run_case  # noqa: F401
from harness.constants import (DEFAULT_SIGNALS, FORM_ROWS, MOST_PASSES,  # noqa: F401
                               SAMPLE_RATE_HZ, TIMEOUT_S, TIMER_CLOCK_HZ)
from harness.polling import cpu_ticks, poll, wait_for, wait_while_busy  # noqa: F401
from harness import samples  # noqa: F401
from harness.tmux_pane import Pane, TmuxPane  # noqa: F401
