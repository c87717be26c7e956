#include "virtual-board/usbuart-emu/screen.h"

#include "virtual-board/usbuart-emu/monitor.h"

namespace virtual_board {

ScreenQueue NewScreenQueue(const ScreenLimits& limits) {
  return ScreenQueue{limits, {}, 0, 0, SIZE_MAX, 0, false, 0, false};
}

void Queue(ScreenQueue* q, Piece piece, uint64_t now_ms) {
  if (piece.text.empty()) return;
  const bool behind = !q->pieces.empty() && now_ms - q->oldest_ms > q->limits.max_age_ms;
  if (piece.records &&
      (q->paused || behind || q->bytes + piece.text.size() > q->limits.max_bytes)) {
    if (q->notice == SIZE_MAX) {
      q->notice = q->pieces.size();
      q->pieces.push_back(Piece{1, false, 1, ""});
    }
    q->left_out += piece.lines;
    q->left_out_paused |= q->paused;
    q->left_out_in_all += piece.lines;
    return;
  }
  if (q->pieces.empty()) q->oldest_ms = now_ms;
  q->bytes += piece.text.size();
  Piece* last = q->pieces.empty() ? nullptr : &q->pieces.back();
  if (last && q->notice != q->pieces.size() - 1 && last->stream == piece.stream &&
      last->records == piece.records) {
    last->text += piece.text;
    last->lines += piece.lines;
  } else {
    q->pieces.push_back(std::move(piece));
  }
}

std::vector<Piece> Take(ScreenQueue* q) {
  if (q->notice != SIZE_MAX) {
    q->pieces[q->notice].text = NotShown(q->left_out, q->left_out_paused) + kLineEnd;
  }
  std::vector<Piece> pieces;
  pieces.swap(q->pieces);
  q->bytes = 0;
  q->notice = SIZE_MAX;
  q->left_out = 0;
  q->left_out_paused = false;
  return pieces;
}

void Pause(ScreenQueue* q, bool paused) { q->paused = paused; }

}  // namespace virtual_board
