/*
 * Recognises a system icon by comparing screen pixels with reference drawings. IdentifyIcon copies
 * the control's rectangle from the screen, then draws each candidate on a black and on a white
 * Bitmap. MatchScore lays the pair over the copy at one offset and returns the share of equal
 * pixels; the best score above the threshold gives the name. Since the copy is taken from the
 * screen, the control has to be painted and uncovered at that moment.
 */
#include "IconMatch.h"

#include "base/Handles.h"

#include <cstdint>
#include <vector>

namespace {

// A 32-bit memory bitmap whose pixels can be read and written directly through bits.
struct Bitmap {
    int width = 0;
    int height = 0;
    UniqueMemoryDc dc;
    UniqueGdiObject bitmap;
    HGDIOBJ previous = nullptr;
    uint32_t* bits = nullptr;

    Bitmap(HDC reference, int w, int h) : width(w), height(h), dc(::CreateCompatibleDC(reference)) {
        BITMAPINFO info = {};
        info.bmiHeader.biSize = sizeof info.bmiHeader;
        info.bmiHeader.biWidth = w;
        info.bmiHeader.biHeight = -h;  // top-down rows
        info.bmiHeader.biPlanes = 1;
        info.bmiHeader.biBitCount = 32;
        info.bmiHeader.biCompression = BI_RGB;
        void* pixels = nullptr;
        bitmap.Reset(::CreateDIBSection(dc.Get(), &info, DIB_RGB_COLORS, &pixels, nullptr, 0));
        bits = static_cast<uint32_t*>(pixels);
        if (bitmap) previous = ::SelectObject(dc.Get(), bitmap.Get());
    }
    ~Bitmap() {
        // A bitmap cannot be deleted while it is selected into a DC, so the old one goes back
        // before the members release their handles.
        if (previous) ::SelectObject(dc.Get(), previous);
    }
    Bitmap(const Bitmap&) = delete;
    Bitmap& operator=(const Bitmap&) = delete;

    // bits stays null when the section could not be created; check this before Fill or At, which
    // use it directly.
    bool Valid() const { return bits != nullptr; }
    // The top byte is no part of the colour and may differ between drawing calls, so it is masked
    // off.
    uint32_t At(int x, int y) const { return bits[y * width + x] & 0xFFFFFFu; }
    void Fill(uint32_t color) {
        for (int i = 0; i < width * height; ++i) bits[i] = color;
    }
};

struct Candidate {
    LPCWSTR id;
    const char* name;
};

const Candidate kCandidates[] = {
    {MAKEINTRESOURCEW(32515), "warning"},      // IDI_WARNING
    {MAKEINTRESOURCEW(32516), "information"},  // IDI_INFORMATION
    {MAKEINTRESOURCEW(32514), "question"},     // IDI_QUESTION
    {MAKEINTRESOURCEW(32513), "error"},        // IDI_ERROR
};

// Share of the icon's opaque pixels (the same on black and on white) that the
// screen shows unchanged at offset (dx, dy) of the control.
double MatchScore(const Bitmap& screen, const Bitmap& onBlack, const Bitmap& onWhite, int dx, int dy) {
    int opaque = 0;
    int equal = 0;
    for (int y = 0; y < onBlack.height; ++y) {
        for (int x = 0; x < onBlack.width; ++x) {
            const uint32_t pixel = onBlack.At(x, y);
            // A pixel that lets the background through comes out differently on black and on
            // white. Skipping it keeps the dialog's own background colour out of the score.
            if (pixel != onWhite.At(x, y)) continue;
            const int sx = x + dx;
            const int sy = y + dy;
            // Pixels beyond the copied area leave both counts alone, so a small control is judged
            // on the overlap.
            if (sx < 0 || sy < 0 || sx >= screen.width || sy >= screen.height) continue;
            ++opaque;
            if (screen.At(sx, sy) == pixel) ++equal;
        }
    }
    // Too few pixels could match by chance: 15 equal out of 15 still scores 0. This also avoids
    // dividing by zero.
    return opaque < 16 ? 0.0 : static_cast<double>(equal) / opaque;
}

}  // namespace

std::string IdentifyIcon(HWND iconControl) {
    RECT rect = {};
    if (!::GetWindowRect(iconControl, &rect)) return "unknown";
    const int width = rect.right - rect.left;
    const int height = rect.bottom - rect.top;
    if (width <= 0 || height <= 0) return "unknown";

    WindowDc screenDc(nullptr);
    Bitmap screen(screenDc.Get(), width, height);
    if (!screen.Valid()) return "unknown";
    ::BitBlt(screen.dc.Get(), 0, 0, width, height, screenDc.Get(), rect.left, rect.top, SRCCOPY);

    const int iconWidth = ::GetSystemMetrics(SM_CXICON);
    const int iconHeight = ::GetSystemMetrics(SM_CYICON);
    const char* best = "unknown";
    // The comparison is strict: 95 equal of 100 passes, 90 of 100 does not.
    double bestScore = 0.9;  // below this nothing counts as a match
    for (const Candidate& candidate : kCandidates) {
        HICON icon = ::LoadIconW(nullptr, candidate.id);  // shared: never destroyed
        if (!icon) continue;
        Bitmap onBlack(screenDc.Get(), iconWidth, iconHeight);
        Bitmap onWhite(screenDc.Get(), iconWidth, iconHeight);
        if (!onBlack.Valid() || !onWhite.Valid()) continue;
        onBlack.Fill(0x000000);
        onWhite.Fill(0xFFFFFF);
        ::DrawIconEx(onBlack.dc.Get(), 0, 0, icon, iconWidth, iconHeight, 0, nullptr, DI_NORMAL);
        ::DrawIconEx(onWhite.dc.Get(), 0, 0, icon, iconWidth, iconHeight, 0, nullptr, DI_NORMAL);
        // The static draws the icon at its top-left corner, or centred when
        // it is larger than the icon; try every placement inside it.
        for (int dy = 0; dy <= height - iconHeight || dy == 0; ++dy) {
            // A 40-pixel control and a 32-pixel icon give offsets 0 to 8. The "== 0" part ensures
            // one try when the control is smaller than the icon.
            for (int dx = 0; dx <= width - iconWidth || dx == 0; ++dx) {
                const double score = MatchScore(screen, onBlack, onWhite, dx, dy);
                if (score > bestScore) {
                    bestScore = score;
                    best = candidate.name;
                }
            }
        }
    }
    return best;
}
