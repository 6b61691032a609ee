// The JavaScript side of each call is a method of the worker's `tonesBridge`
// (site/worker.js); these bodies only pass the arguments across.
#include "platform/web/page_bridge.h"

#include <emscripten.h>

// C functions whose bodies are JavaScript, placed in tones-core.js.
EM_JS(void, js_present, (const uint8_t* cells, int bytes, int cursor_row, int cursor_column),
      { tonesBridge.present(HEAPU8.slice(cells, cells + bytes), cursor_row, cursor_column); });
EM_JS(int, js_key_waiting, (), { return tonesBridge.keyWaiting() ? 1 : 0; });
EM_JS(int, js_wait_key, (), { return tonesBridge.waitKey(); });
EM_JS(void, js_end, (int status), { tonesBridge.end(status); });
EM_JS(void, js_queue_port_write, (int port, int value), { tonesBridge.portWrite(port, value); });

namespace page {

void present(const uint8_t* cells, int bytes, int cursor_row, int cursor_column) {
  js_present(cells, bytes, cursor_row, cursor_column);
}

bool key_waiting() { return js_key_waiting() != 0; }

uint16_t wait_key() { return static_cast<uint16_t>(js_wait_key()); }

void end(int status) { js_end(status); }

void queue_port_write(uint16_t port, uint8_t value) { js_queue_port_write(port, value); }

}  // namespace page
