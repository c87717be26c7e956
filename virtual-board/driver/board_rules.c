/* The emulated board's rules: see board_rules.h. */
#include "virtual-board/driver/board_rules.h"

static void ClearBytes(void* p, uint32_t size) {
  uint8_t* b = (uint8_t*)p;
  uint32_t i;
  for (i = 0; i < size; ++i)
    b[i] = 0;
}

static int IsRegister(uint8_t address) { return address <= 11 || address == 16 || address == 17; }

void EmuBoardClear(EmuBoard* b) { ClearBytes(b, sizeof *b); }

void EmuBoardPlugged(EmuBoard* b) {
  ClearBytes(b->latches, sizeof b->latches);
  ClearBytes(b->registers, sizeof b->registers);
  b->registers_written = 0;
}

uint8_t EmuThrough(const EmuReadSource* s, uint8_t x) {
  uint32_t i;
  for (i = 0; i < s->count && i < EMU_READ_OPS_MAX; ++i) {
    const uint8_t k = s->operands[i];
    switch (s->ops[i]) {
      case EMU_OP_INVERT:
        x = (uint8_t)~x;
        break;
      case EMU_OP_AND:
        x &= k;
        break;
      case EMU_OP_XOR:
        x ^= k;
        break;
      case EMU_OP_SHIFT_LEFT:
        x = (uint8_t)(x << (k & 7));
        break;
      case EMU_OP_SHIFT_RIGHT:
        x = (uint8_t)(x >> (k & 7));
        break;
      case EMU_OP_PLUS:
        x = (uint8_t)(x + k);
        break;
      case EMU_OP_MINUS:
        x = (uint8_t)(x - k);
        break;
      case EMU_OP_TABLE:
        x = s->table[x];
        break;
      default:
        break;
    }
  }
  return x;
}

uint8_t EmuPortReads(const EmuReadSource sources[2], const uint8_t latches[2], uint32_t port) {
  const EmuReadSource* s = &sources[port & 1];
  switch (s->kind) {
    case EMU_READ_FIXED:
      return s->byte;
    case EMU_READ_PORT:
      return EmuThrough(s, latches[s->port & 1]);
    default:
      return latches[port & 1];
  }
}

int EmuSourceValid(const EmuReadSource* s) {
  uint32_t i, tables = 0;
  if (s->kind == EMU_READ_LOOP_BACK || s->kind == EMU_READ_FIXED) return 1;
  if (s->kind != EMU_READ_PORT || s->port > 1 || s->count > EMU_READ_OPS_MAX) return 0;
  for (i = 0; i < s->count; ++i) {
    const uint8_t k = s->operands[i];
    switch (s->ops[i]) {
      case EMU_OP_INVERT:
      case EMU_OP_AND:
      case EMU_OP_XOR:
        break;
      case EMU_OP_SHIFT_LEFT:
      case EMU_OP_SHIFT_RIGHT:
        if (k < 1 || k > 7) return 0;
        break;
      case EMU_OP_PLUS:
      case EMU_OP_MINUS:
        if (k < 1) return 0;
        break;
      case EMU_OP_TABLE:
        if (++tables > 1) return 0;
        break;
      default:
        return 0;
    }
  }
  return 1;
}

EmuReadSource EmuSourceKept(const EmuReadSource* s) {
  EmuReadSource kept;
  uint32_t i, table = 0;
  ClearBytes(&kept, sizeof kept);
  kept.kind = s->kind;
  if (s->kind == EMU_READ_FIXED) kept.byte = s->byte;
  if (s->kind != EMU_READ_PORT) return kept;
  kept.port = s->port;
  kept.count = s->count;
  for (i = 0; i < s->count && i < EMU_READ_OPS_MAX; ++i) {
    kept.ops[i] = s->ops[i];
    /* An inversion and a table take no operand. */
    if (s->ops[i] != EMU_OP_INVERT && s->ops[i] != EMU_OP_TABLE) kept.operands[i] = s->operands[i];
    table |= s->ops[i] == EMU_OP_TABLE;
  }
  if (table) {
    for (i = 0; i < 256; ++i)
      kept.table[i] = s->table[i];
  }
  return kept;
}

int32_t EmuSetSource(EmuBoard* b, uint32_t port, const EmuReadSource* s) {
  if (port > 1 || !EmuSourceValid(s)) return EMU_STATUS_INVALID_PARAMETER;
  b->sources[port] = EmuSourceKept(s);
  return EMU_STATUS_SUCCESS;
}

/* Whether a status is an error (severity bits 11): only an error fails a call, a success, an
 * informational or a warning status would complete the request as something else. */
static int IsError(uint32_t status) { return (status >> 30) == 3; }

int32_t EmuSetFault(EmuBoard* b, const EmuFaultArg* f) {
  switch (f->kind) {
    case EMU_FAULT_FAIL:
      if (f->count && f->value && !IsError(f->value)) return EMU_STATUS_INVALID_PARAMETER;
      b->fail_left = f->count;
      b->fail_status = f->count ? f->value : 0;
      return EMU_STATUS_SUCCESS;
    case EMU_FAULT_SHORT:
      if (f->count && f->value > 2) return EMU_STATUS_INVALID_PARAMETER;
      b->short_left = f->count;
      b->short_length = f->count ? f->value : 0;
      return EMU_STATUS_SUCCESS;
    case EMU_FAULT_LATE:
      if (f->count && (f->value < 1 || f->value > EMU_LATE_MAX_MS ||
                       (uint64_t)f->count * f->value > EMU_LATE_TOTAL_MAX_MS)) {
        return EMU_STATUS_INVALID_PARAMETER;
      }
      b->late_left = f->count;
      b->late_ms = f->count ? f->value : 0;
      return EMU_STATUS_SUCCESS;
    default:
      return EMU_STATUS_INVALID_PARAMETER;
  }
}

void EmuBoardStateOf(const EmuBoard* b, EmuBoardState* s) {
  uint32_t i;
  ClearBytes(s, sizeof *s);
  s->requests = b->requests;
  for (i = 0; i < 2; ++i) {
    s->latches[i] = b->latches[i];
    s->sources[i] = b->sources[i];
  }
  for (i = 0; i < EMU_REGISTER_COUNT; ++i)
    s->registers[i] = b->registers[i];
  s->registers_written = b->registers_written;
  s->fail_left = b->fail_left;
  s->fail_status = b->fail_status;
  s->short_left = b->short_left;
  s->short_length = b->short_length;
  s->late_left = b->late_left;
  s->late_ms = b->late_ms;
}

int32_t EmuArrive(EmuBoard* b, EmuCall* c, int live, int buffer) {
  if (!live) return EMU_STATUS_DEVICE_NOT_CONNECTED;
  if (c->code != EMU_BOARD_REQUEST_CODE) return EMU_STATUS_INVALID_DEVICE_REQUEST;
  if (c->in_size != 3 || c->out_size != 3 || !buffer) return EMU_STATUS_INVALID_PARAMETER;
  if (b->late_left) {
    --b->late_left;
    c->faults |= EMU_FAULT_LATE;
    c->delay_ms = b->late_ms;
  }
  if (b->fail_left) {
    --b->fail_left;
    c->faults |= EMU_FAULT_FAIL;
    c->fail_status = b->fail_status;
  }
  if (b->short_left) {
    --b->short_left;
    c->faults |= EMU_FAULT_SHORT;
    c->short_length = b->short_length;
  }
  return EMU_STATUS_SUCCESS;
}

int32_t EmuCarryOut(EmuBoard* b, const uint8_t request[3], uint8_t answer[3]) {
  const uint8_t command = request[0], address = request[1], value = request[2];
  answer[0] = command;
  answer[1] = address;
  answer[2] = value;
  switch (command) {
    case EMU_COMMAND_READ_PORT:
      if (address > 1) return EMU_STATUS_INVALID_PARAMETER;
      answer[1] = EmuPortReads(b->sources, b->latches, address);
      break;
    case EMU_COMMAND_WRITE_PORT:
      if (address > 1) return EMU_STATUS_INVALID_PARAMETER;
      b->latches[address] = value;
      break;
    case EMU_COMMAND_WRITE_REGISTER:
      if (!IsRegister(address)) return EMU_STATUS_INVALID_PARAMETER;
      b->registers[address] = value;
      b->registers_written |= 1u << address;
      break;
    default:
      return EMU_STATUS_INVALID_PARAMETER;
  }
  ++b->requests;
  return EMU_STATUS_SUCCESS;
}

int32_t EmuFinish(EmuBoard* b, const EmuCall* c, int32_t status, int live, uint8_t answer[3],
                  uint32_t* information, EmuRecord* r) {
  uint32_t i;
  answer[0] = answer[1] = answer[2] = 0;
  *information = 0;
  if (status == EMU_STATUS_SUCCESS) {
    if (!live) {
      status = EMU_STATUS_DEVICE_NOT_CONNECTED; /* unplugged while the request was held */
    } else if (c->faults & EMU_FAULT_FAIL) {
      status = c->fail_status ? (int32_t)c->fail_status : EMU_STATUS_IO_DEVICE_ERROR;
    } else {
      status = EmuCarryOut(b, c->request, answer);
      if (status == EMU_STATUS_SUCCESS) {
        *information = (c->faults & EMU_FAULT_SHORT) ? c->short_length : 3;
      }
    }
  }
  if (status != EMU_STATUS_SUCCESS) answer[0] = answer[1] = answer[2] = 0;
  if (!r) return status;
  r->status = status;
  r->information = *information;
  r->code = c->code;
  r->in_size = c->in_size;
  r->out_size = c->out_size;
  for (i = 0; i < 3; ++i) {
    r->request[i] = c->request[i];
    r->response[i] = i < *information ? answer[i] : 0;
  }
  r->faults = (uint8_t)c->faults;
  return status;
}

int EmuHold(EmuHeld held[], uint64_t* holds, void* irp, const void* file, const EmuCall* c) {
  uint32_t i;
  for (i = 0; i < EMU_HELD_CAPACITY && held[i].irp; ++i)
    ;
  if (i == EMU_HELD_CAPACITY) return -1;
  held[i].irp = irp;
  held[i].file = file;
  held[i].call = *c;
  held[i].due = c->start + (uint64_t)c->delay_ms * 10000;
  held[i].arrival = ++*holds;
  return (int)i;
}

int EmuHeldEnds(const EmuHeld* h, uint64_t now, uint32_t board, const void* closing) {
  if (!h->irp) return 0;
  return h->due <= now || board == EMU_ALL_BOARDS || h->call.board == board ||
         (closing && h->file == closing);
}

/* Each ends when it is due or now, whichever comes first. */
static uint64_t EndsAt(const EmuHeld* h, uint64_t now) { return h->due < now ? h->due : now; }

/* Whether held request a ends before b: requests that end at the same time keep the order they
 * came in. */
static int EndsBefore(const EmuHeld* a, const EmuHeld* b, uint64_t now) {
  const uint64_t a_ends = EndsAt(a, now), b_ends = EndsAt(b, now);
  return a_ends != b_ends ? a_ends < b_ends : a->arrival < b->arrival;
}

void EmuEndingOrder(const EmuHeld held[], uint64_t now, uint32_t slots[], uint32_t count) {
  uint32_t i, j;
  for (i = 1; i < count; ++i) {
    const uint32_t slot = slots[i];
    for (j = i; j > 0 && EndsBefore(&held[slot], &held[slots[j - 1]], now); --j)
      slots[j] = slots[j - 1];
    slots[j] = slot;
  }
}

uint32_t EmuHeldOn(const EmuHeld held[], uint32_t board) {
  uint32_t i, n = 0;
  for (i = 0; i < EMU_HELD_CAPACITY; ++i)
    n += held[i].irp && held[i].call.board == board;
  return n;
}

uint64_t EmuNextDue(const EmuHeld held[]) {
  uint64_t next = 0;
  uint32_t i;
  for (i = 0; i < EMU_HELD_CAPACITY; ++i) {
    if (held[i].irp && (!next || held[i].due < next)) next = held[i].due;
  }
  return next;
}
