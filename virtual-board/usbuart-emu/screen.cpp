#include "virtual-board/usbuart-emu/screen.h"

#include "virtual-board/usbuart-emu/monitor.h"

namespace virtual_board {
namespace {

std::string NotShownLine(uint64_t lines) { return NotShown(lines) + kLineEnd; }

}  // namespace

ScreenQueue NewScreenQueue(const ScreenLimits& limits, LeftOutNotice notice_text) {
  return ScreenQueue{limits, notice_text ? notice_text : NotShownLine, {}, 0, 0, SIZE_MAX, 0, 0};
}

void Queue(ScreenQueue* q, Piece piece, uint64_t now_ms) {
  if (piece.text.empty()) return;
  // Once lines are left out, the rest are too until the writer takes the queue, so that the
  // notice stands where the lines it counts would have.
  const bool behind =
      (!q->pieces.empty() && now_ms - q->oldest_ms > q->limits.max_age_ms) || q->notice != SIZE_MAX;
  if (piece.records && (behind || q->bytes + piece.text.size() > q->limits.max_bytes)) {
    if (q->notice == SIZE_MAX) {
      q->notice = q->pieces.size();
      q->pieces.push_back(Piece{1, false, 1, ""});
    }
    q->left_out += piece.lines;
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
  if (q->notice != SIZE_MAX) q->pieces[q->notice].text = q->notice_text(q->left_out);
  std::vector<Piece> pieces;
  pieces.swap(q->pieces);
  q->bytes = 0;
  q->notice = SIZE_MAX;
  q->left_out = 0;
  return pieces;
}

}  // namespace virtual_board
