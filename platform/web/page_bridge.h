// The web platform's one door to the page: calls into the JavaScript of the
// program's worker (site/worker.js), which shows the screen in the page,
// hands over the keys the page took, and passes port writes to the audio
// worklet. Nothing else here knows there is a browser.
#pragma once

#include <stdint.h>

namespace page {

// Sends the 80 x 25 cells (character, attribute; row by row) and the cursor
// to the page, which shows them in its terminal.
void present(const uint8_t* cells, int bytes, int cursor_row, int cursor_column);

// Whether the page has handed over a key not yet taken.
bool key_waiting();

// Takes the next key, the worker sleeping until the page hands one over.
uint16_t wait_key();

// Tells the page the program has ended with `status`; the page keeps the
// last screen and ends the worker.
void end(int status);

// Stamps a port write with the clock the page and the worklet share, and
// queues it for the audio worklet.
void queue_port_write(uint16_t port, uint8_t value);

}  // namespace page
