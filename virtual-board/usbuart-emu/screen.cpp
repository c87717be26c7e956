#include "virtual-board/usbuart-emu/screen.h"

#include "virtual-board/usbuart-emu/monitor.h"

namespace virtual_board {
namespace {

std::string NotShownLine(uint64_t lines, bool paused) { return NotShown(lines, paused) + kLineEnd; }

}  // namespace

ScreenQueue NewScreenQueue(const ScreenLimits& limits, LeftOutNotice notice_text) {
  return ScreenQueue{
      limits, notice_text ? notice_text : NotShownLine, {}, 0, 0, SIZE_MAX, 0, false, 0, false,
      false};
}

void Queue(ScreenQueue* q, Piece piece, uint64_t now_ms) {
  if (piece.text.empty()) return;
  // Once it fell behind, lines of records are left out until the writer takes the queue, so that
  // no line of a record stands after the notice that counts one before it.
  q->behind |=
      piece.records && ((!q->pieces.empty() && now_ms - q->oldest_ms > q->limits.max_age_ms) ||
                        q->bytes + piece.text.size() > q->limits.max_bytes);
  if (piece.records && (q->paused || q->behind)) {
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
    q->pieces[q->notice].text = q->notice_text(q->left_out, q->left_out_paused);
  }
  std::vector<Piece> pieces;
  pieces.swap(q->pieces);
  q->bytes = 0;
  q->notice = SIZE_MAX;
  q->left_out = 0;
  q->left_out_paused = false;
  q->behind = false;
  return pieces;
}

void Pause(ScreenQueue* q, bool paused) { q->paused = paused; }

}  // namespace virtual_board
