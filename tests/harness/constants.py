"""The figures the drivers agree on."""

# The longest a driver waits for one thing to happen (a screen, a status, a tmux answer).
TIMEOUT_S = 10.0

# A tone's duration is counted in busy-wait passes and saturates at 2^31 - 1 of them. The
# busy-wait makes from well under 0.3 (a sanitized build) to 5 billion passes a second, so
# the longest tone lasts from many seconds down to a fifth of one: a test never assumes a
# rate. Typed, this is more than a tone holds, and it fills the field.
MOST_PASSES = "9999999999"

# What the emulated speaker asks of the sound output: mono, signed 16-bit, at this rate.
SAMPLE_RATE_HZ = 48000
# The PC timer's input clock, 105 MHz / 88, which divides into the count of every tone.
TIMER_CLOCK_HZ = 105e6 / 88

# The form's rows as the program first draws them: labels at column 10, fields at 27.
FORM_ROWS = {
    1: "          Enter frequency           0",
    2: "                duration            0",
    4: "          Enter frequency           0",
    5: "                duration            0",
    7: "          Enter frequency           0",
    8: "                duration            0",
}

# Put before a command, starts it with every signal at its default, as a shell with job
# control starts a program, whatever the test runner inherited: the program rightly keeps
# a signal ignored that was ignored at its start (nohup ignores HUP, a background job of
# a shell without job control INT and QUIT).
DEFAULT_SIGNALS = ["env", "--default-signal"]
