/*
 * Reduces a 24-bit RGB page to 1, 4 or 8 bits per pixel, replacing its pixels with one palette
 * index per byte and its palette with the matching colours. A colour page whose distinct colours
 * fit the palette is mapped exactly through a small hash table. Otherwise Wu's quantiser builds a
 * palette and the page is Floyd-Steinberg dithered onto it through a cached nearest-colour search.
 * Grey reductions compute luma, divide it down when every value already sits on a level and dither
 * it otherwise, then attach an even grey ramp. reduce_image picks the path and records the new
 * depth and grey flag afterwards.
 */
#include "pixwell/reduce.h"

#include <algorithm>
#include <array>
#include <cstdint>

namespace pixwell {

namespace {

std::uint8_t
clamp_byte(int v)
{
    return static_cast<std::uint8_t>(v < 0 ? 0 : (v > 255 ? 255 : v));
}

std::uint32_t
pack(const std::uint8_t* p)
{
    // Packs one RGB pixel as 0xRRGGBB, so any real key fits in 24 bits and can never equal
    // 0xFFFFFFFF, which serves as the "no key" marker below.
    return static_cast<std::uint32_t>(p[0]) << 16 | static_cast<std::uint32_t>(p[1]) << 8 | p[2];
}

// A small open-addressing set of packed colours, mapping each to its index.
class ColourTable {
public:
    // Both arrays start with 1024 slots filled with the empty marker; the slot count is fixed and
    // never grows.
    explicit ColourTable(std::size_t limit) :
        keys_(1024, empty),
        values_(1024, 0),
        limit_(limit)
    {
    }

    // The colour's index, adding it when new; -1 when it would exceed the limit.
    int
    find_or_add(std::uint32_t key)
    {
        // Multiplicative hashing in 32-bit arithmetic: the product wraps mod 2^32 and its top 10
        // bits, 0..1023, pick the starting slot.
        std::size_t slot = (key * 2654435761u) >> 22;
        while (keys_[slot] != empty) {
            if (keys_[slot] == key) {
                return values_[slot];
            }
            // Linear probing wraps around the 1024 slots; a hit returns the index stored when the
            // colour was first added.
            slot = (slot + 1) & 1023;
        }
        // The limit is checked only for new colours, so colours already present keep resolving
        // after the table is full.
        if (count_ >= limit_) {
            return -1;
        }
        keys_[slot] = key;
        // Indices are handed out in order of first appearance, 0, 1, 2, ..., which lets the caller
        // detect a new colour by comparing the index with its palette size.
        values_[slot] = static_cast<std::int16_t>(count_);
        return static_cast<int>(count_++);
    }

private:
    static constexpr std::uint32_t empty = 0xFFFFFFFFu;
    std::vector<std::uint32_t> keys_;
    std::vector<std::int16_t> values_;
    std::size_t limit_;
    std::size_t count_ = 0;
};

// Maps every pixel of a page whose colours all fit to its exact palette index.
int
map_exactly(const Image& page, std::size_t limit, std::vector<Rgb>& palette, PixelBytes& indices)
{
    ColourTable table(limit);
    palette.clear();
    const std::size_t count = page.pixel_count();
    indices.resize(count);
    const std::uint8_t* p = page.pixels.data();
    // Starts as a value no packed pixel can equal, so the first pixel always goes through the
    // table; after that, runs of one colour reuse the previous index without hashing.
    std::uint32_t last_key = 0xFFFFFFFFu;
    int last_index = 0;
    for (std::size_t i = 0; i < count; ++i, p += 3) {
        const std::uint32_t key = pack(p);
        if (key != last_key) {
            last_index = table.find_or_add(key);
            if (last_index < 0) {
                // Too many colours: the caller falls back to quantising, and the palette and
                // indices left here are partial.
                return 0;
            }
            // A freshly added colour gets index palette.size(), so appending here keeps palette[i]
            // the colour of index i.
            if (static_cast<std::size_t>(last_index) == palette.size()) {
                palette.push_back(Rgb{p[0], p[1], p[2]});
            }
            last_key = key;
        }
        // The narrowing is lossless while the limit is at most 256.
        indices[i] = static_cast<std::uint8_t>(last_index);
    }
    return 1;
}

// Wu's colour quantiser (Graphics Gems II): cumulative moments over a 33^3 lattice, then boxes
// split along the axis and position that most reduce the summed variance.
class WuQuantiser {
public:
    static constexpr int side = 33;

    explicit WuQuantiser(const Image& page) :
        weight_(cells, 0),
        red_(cells, 0),
        green_(cells, 0),
        blue_(cells, 0),
        square_(cells, 0)
    {
        std::array<std::uint32_t, 256> squares{};
        for (std::uint32_t v = 0; v < 256; ++v) {
            squares[v] = v * v;
        }
        const std::size_t count = page.pixel_count();
        const std::uint8_t* p = page.pixels.data();
        for (std::size_t i = 0; i < count; ++i, p += 3) {
            // Each channel keeps its top 5 bits, 0..31, shifted to 1..32; lattice plane 0 stays
            // all zero so that the prefix sums below have a zero border.
            const std::size_t at = index((p[0] >> 3) + 1, (p[1] >> 3) + 1, (p[2] >> 3) + 1);
            weight_[at] += 1;
            red_[at] += p[0];
            green_[at] += p[1];
            blue_[at] += p[2];
            // Besides the count and per-channel sums, each cell holds the sum of squared channel
            // values, which the variance needs.
            square_[at] += squares[p[0]] + squares[p[1]] + squares[p[2]];
        }
        // After this call every array holds cumulative moments, not per-cell sums; volume() relies
        // on that.
        accumulate();
    }

    void
    palette(int count, std::vector<Rgb>& out)
    {
        // Boxes are split greedily: each round cuts the box with the largest variance, storing the
        // new half at slot i.
        std::vector<Box> boxes(static_cast<std::size_t>(count));
        std::vector<double> variance(static_cast<std::size_t>(count), 0.0);
        boxes[0] = Box{0, side - 1, 0, side - 1, 0, side - 1};
        int made = 1;
        std::size_t next = 0;
        for (int i = 1; i < count; ++i) {
            if (cut(boxes[next], boxes[static_cast<std::size_t>(i)])) {
                // Boxes of a single cell cannot be cut further, so their variance is set to 0 and
                // they are never chosen again.
                variance[next] = volume_of(boxes[next]) > 1 ? spread(boxes[next]) : 0.0;
                variance[static_cast<std::size_t>(i)] =
                    volume_of(boxes[static_cast<std::size_t>(i)]) > 1
                    ? spread(boxes[static_cast<std::size_t>(i)])
                    : 0.0;
                made = i + 1;
            } else {
                variance[next] = 0.0;
                // A box that cannot be cut is marked with zero variance and the round is retried
                // with the next largest box.
                --i;
            }
            next = 0;
            double largest = variance[0];
            for (int k = 1; k <= i; ++k) {
                if (variance[static_cast<std::size_t>(k)] > largest) {
                    largest = variance[static_cast<std::size_t>(k)];
                    next = static_cast<std::size_t>(k);
                }
            }
            // Once no box has positive variance nothing can be split, so fewer than `count` boxes
            // may be made.
            if (largest <= 0.0) {
                break;
            }
        }
        out.clear();
        for (int k = 0; k < made; ++k) {
            const Box& box = boxes[static_cast<std::size_t>(k)];
            const std::int64_t w = volume(box, weight_);
            // Boxes holding no pixels give no colour, so the palette may be shorter than `count`.
            if (w <= 0) {
                continue;
            }
            // Each colour is the rounded mean of the pixels in its box, e.g. red sum 1000 over w 3
            // gives (1000 + 1) / 3 = 333, clamped to 255.
            out.push_back(
                Rgb{average(volume(box, red_), w),
                    average(volume(box, green_), w),
                    average(volume(box, blue_), w)});
        }
    }

private:
    static constexpr std::size_t cells = side * side * side;
    enum Axis { red_axis, green_axis, blue_axis };
    struct Box {
        // A box covers lattice indices r0+1..r1 on each axis, so the full box {0, 32, ...} covers
        // every occupied cell 1..32.
        int r0, r1, g0, g1, b0, b1; // exclusive lower, inclusive upper bounds
    };

    static std::size_t
    index(int r, int g, int b)
    {
        return static_cast<std::size_t>((r * side + g) * side + b);
    }

    static std::uint8_t
    average(std::int64_t sum, std::int64_t w)
    {
        // Adding half the weight rounds the mean to nearest instead of down.
        return clamp_byte(static_cast<int>((sum + w / 2) / w));
    }

    void
    accumulate()
    {
        // Turns each array into a 3D prefix sum in place: line_* runs along blue, area_*
        // accumulates lines along green, and the value of the plane below (r - 1) adds the red
        // dimension; index 0 on every axis is never written and stays 0.
        for (int r = 1; r < side; ++r) {
            std::array<std::int64_t, side> area_w{}, area_r{}, area_g{}, area_b{};
            std::array<double, side> area_2{};
            for (int g = 1; g < side; ++g) {
                const std::size_t row = index(r, g, 0), row_below = index(r - 1, g, 0);
                std::int64_t line_w = 0, line_r = 0, line_g = 0, line_b = 0;
                double line_2 = 0;
                for (std::size_t b = 1; b < side; ++b) {
                    const std::size_t at = row + b;
                    line_w += weight_[at];
                    line_r += red_[at];
                    line_g += green_[at];
                    line_b += blue_[at];
                    line_2 += square_[at];
                    area_w[b] += line_w;
                    area_r[b] += line_r;
                    area_g[b] += line_g;
                    area_b[b] += line_b;
                    area_2[b] += line_2;
                    const std::size_t below = row_below + b;
                    weight_[at] = weight_[below] + area_w[b];
                    red_[at] = red_[below] + area_r[b];
                    green_[at] = green_[below] + area_g[b];
                    blue_[at] = blue_[below] + area_b[b];
                    square_[at] = square_[below] + area_2[b];
                }
            }
        }
    }

    template <typename T>
    static T
    volume(const Box& c, const std::vector<T>& m)
    {
        // Inclusion-exclusion over the eight corners of the box's cumulative moments gives the
        // box's own sum of m.
        return m[index(c.r1, c.g1, c.b1)] - m[index(c.r1, c.g1, c.b0)] -
            m[index(c.r1, c.g0, c.b1)] + m[index(c.r1, c.g0, c.b0)] - m[index(c.r0, c.g1, c.b1)] +
            m[index(c.r0, c.g1, c.b0)] + m[index(c.r0, c.g0, c.b1)] - m[index(c.r0, c.g0, c.b0)];
    }

    static int
    volume_of(const Box& c)
    {
        // Number of lattice cells in the box; 1 means it cannot be split.
        return (c.r1 - c.r0) * (c.g1 - c.g0) * (c.b1 - c.b0);
    }

    // The part of a box's moment below its lower bound on one axis (sign as in Wu's paper).
    static std::int64_t
    bottom(const Box& c, Axis axis, const std::vector<std::int64_t>& m)
    {
        // With top(), bottom() gives the moment of the lower part of a cut: the negated face at
        // the lower bound cancels what lies below the box.
        switch (axis) {
            case red_axis:
                return -m[index(c.r0, c.g1, c.b1)] + m[index(c.r0, c.g1, c.b0)] +
                    m[index(c.r0, c.g0, c.b1)] - m[index(c.r0, c.g0, c.b0)];
            case green_axis:
                return -m[index(c.r1, c.g0, c.b1)] + m[index(c.r1, c.g0, c.b0)] +
                    m[index(c.r0, c.g0, c.b1)] - m[index(c.r0, c.g0, c.b0)];
            default:
                return -m[index(c.r1, c.g1, c.b0)] + m[index(c.r1, c.g0, c.b0)] +
                    m[index(c.r0, c.g1, c.b0)] - m[index(c.r0, c.g0, c.b0)];
        }
    }

    static std::int64_t
    top(const Box& c, Axis axis, int at, const std::vector<std::int64_t>& m)
    {
        switch (axis) {
            case red_axis:
                return m[index(at, c.g1, c.b1)] - m[index(at, c.g1, c.b0)] -
                    m[index(at, c.g0, c.b1)] + m[index(at, c.g0, c.b0)];
            case green_axis:
                return m[index(c.r1, at, c.b1)] - m[index(c.r1, at, c.b0)] -
                    m[index(c.r0, at, c.b1)] + m[index(c.r0, at, c.b0)];
            default:
                return m[index(c.r1, c.g1, at)] - m[index(c.r1, c.g0, at)] -
                    m[index(c.r0, c.g1, at)] + m[index(c.r0, c.g0, at)];
        }
    }

    // Weighted variance of the box: the sum of squares less the squared sums over the weight; it
    // is 0 when all its pixels share one colour.
    double
    spread(const Box& c) const
    {
        const double dr = static_cast<double>(volume(c, red_));
        const double dg = static_cast<double>(volume(c, green_));
        const double db = static_cast<double>(volume(c, blue_));
        const double w = static_cast<double>(volume(c, weight_));
        return volume(c, square_) - (dr * dr + dg * dg + db * db) / w;
    }

    double
    maximise(
        const Box& c, Axis axis, int first, int last, int& best_cut, const double whole[4]) const
    {
        const std::int64_t base_r = bottom(c, axis, red_);
        const std::int64_t base_g = bottom(c, axis, green_);
        const std::int64_t base_b = bottom(c, axis, blue_);
        const std::int64_t base_w = bottom(c, axis, weight_);
        double best = 0.0;
        best_cut = -1;
        // Cut positions run from one past the lower bound up to, but not including, the upper
        // bound, so both halves keep at least one lattice plane.
        for (int i = first; i < last; ++i) {
            double half_r = static_cast<double>(base_r + top(c, axis, i, red_));
            double half_g = static_cast<double>(base_g + top(c, axis, i, green_));
            double half_b = static_cast<double>(base_b + top(c, axis, i, blue_));
            double half_w = static_cast<double>(base_w + top(c, axis, i, weight_));
            // Cuts that leave either half without pixels are skipped; when every position does,
            // best_cut stays -1 and the box counts as uncuttable.
            if (half_w == 0) {
                continue;
            }
            // Summing |sum|²/weight over both halves is the term that, with a fixed total sum of
            // squares, is largest exactly where the summed variance of the halves is smallest.
            double score = (half_r * half_r + half_g * half_g + half_b * half_b) / half_w;
            half_r = whole[0] - half_r;
            half_g = whole[1] - half_g;
            half_b = whole[2] - half_b;
            half_w = whole[3] - half_w;
            if (half_w == 0) {
                continue;
            }
            score += (half_r * half_r + half_g * half_g + half_b * half_b) / half_w;
            if (score > best) {
                best = score;
                best_cut = i;
            }
        }
        return best;
    }

    int
    cut(Box& one, Box& two) const
    {
        const double whole[4] = {
            static_cast<double>(volume(one, red_)),
            static_cast<double>(volume(one, green_)),
            static_cast<double>(volume(one, blue_)),
            static_cast<double>(volume(one, weight_))};
        int cut_r = -1, cut_g = -1, cut_b = -1;
        const double max_r = maximise(one, red_axis, one.r0 + 1, one.r1, cut_r, whole);
        const double max_g = maximise(one, green_axis, one.g0 + 1, one.g1, cut_g, whole);
        const double max_b = maximise(one, blue_axis, one.b0 + 1, one.b1, cut_b, whole);
        // `two` starts as a copy and takes the upper part; `one` keeps the lower part, sharing the
        // cut plane as its new upper bound.
        two = one;
        // The axis with the highest score wins, ties going to red, then green; if that axis had no
        // valid cut the box is left as it is.
        if (max_r >= max_g && max_r >= max_b) {
            if (cut_r < 0) {
                return 0;
            }
            two.r0 = one.r1 = cut_r;
        } else if (max_g >= max_r && max_g >= max_b) {
            if (cut_g < 0) {
                return 0;
            }
            two.g0 = one.g1 = cut_g;
        } else {
            if (cut_b < 0) {
                return 0;
            }
            two.b0 = one.b1 = cut_b;
        }
        return 1;
    }

    std::vector<std::int64_t> weight_, red_, green_, blue_;
    std::vector<double> square_;
};

// Nearest palette entry by squared RGB distance, cached per 5-bit-per-channel cell (small enough
// to stay in the processor's nearer caches).
class NearestColour {
public:
    explicit NearestColour(const std::vector<Rgb>& palette) :
        palette_(palette),
        cache_(std::size_t{1} << 15, -1)
    {
    }

    int
    find(int r, int g, int b)
    {
        // 5 bits per channel give 32³ = 32768 cells, e.g. (200, 16, 255) falls in cell 25 << 10 |
        // 2 << 5 | 31.
        const auto cell = static_cast<std::size_t>((r >> 3) << 10 | (g >> 3) << 5 | (b >> 3));
        std::int16_t& hit = cache_[cell];
        if (hit < 0) {
            // A cell is searched once, at its centre, e.g. r 200 becomes 204, so every colour in
            // the cell gets the same entry, which may differ from the nearest one for that exact
            // colour; -1 marks an unsearched cell.
            hit = static_cast<std::int16_t>(search((r & ~7) + 4, (g & ~7) + 4, (b & ~7) + 4));
        }
        return hit;
    }

private:
    int
    search(int r, int g, int b) const
    {
        int best = 0;
        int best_distance = 1 << 30;
        for (std::size_t i = 0; i < palette_.size(); ++i) {
            const int dr = r - palette_[i].r, dg = g - palette_[i].g, db = b - palette_[i].b;
            const int distance = dr * dr + dg * dg + db * db;
            if (distance < best_distance) {
                best_distance = distance;
                best = static_cast<int>(i);
            }
        }
        return best;
    }

    // Held by reference, so the palette must outlive this object and stay unchanged while it is
    // used.
    const std::vector<Rgb>& palette_;
    std::vector<std::int16_t> cache_;
};

// Floyd-Steinberg over the colour page, serpentine, errors kept in sixteenths.
void
dither_to_palette(const Image& page, const std::vector<Rgb>& palette, PixelBytes& indices)
{
    const int w = page.width;
    NearestColour nearest(palette);
    indices.resize(page.pixel_count());
    // Error rows have one spare pixel on each side, slots 0 and w + 1, so spreading to x - 1 at
    // the left edge or x + 1 at the right lands in padding instead of out of range.
    std::vector<int> current(static_cast<std::size_t>(w + 2) * 3, 0);
    std::vector<int> below(current.size(), 0);
    // The last colour met without incoming error that the palette holds exactly.
    std::uint32_t exact_key = 0xFFFFFFFFu;
    std::uint8_t exact_index = 0;
    std::uint8_t* out = indices.data();
    for (int y = 0; y < page.height; ++y, out += w) {
        // Serpentine order: even rows run left to right, odd rows right to left, and the error
        // offsets follow `step`.
        const bool forward = (y & 1) == 0;
        const int step = forward ? 1 : -1;
        const std::uint8_t* in = page.row(y);
        // `below` collects error for the next row and starts cleared; after the row it becomes
        // `current` by swap.
        std::fill(below.begin(), below.end(), 0);
        for (int i = 0; i < w; ++i) {
            const int x = forward ? i : w - 1 - i;
            int* e = &current[static_cast<std::size_t>(x + 1) * 3];
            const bool no_error = (e[0] | e[1] | e[2]) == 0;
            // Fast path, mostly the paper of a document page: nothing arrives, nothing leaves.
            if (no_error && pack(in + x * 3) == exact_key) {
                out[x] = exact_index;
                continue;
            }
            // Errors are stored times 16; adding 8 and shifting by 4 rounds them back, e.g. 40
            // gives (40 + 8) >> 4 = 3.
            const int r = clamp_byte(in[x * 3] + ((e[0] + 8) >> 4));
            const int g = clamp_byte(in[x * 3 + 1] + ((e[1] + 8) >> 4));
            const int b = clamp_byte(in[x * 3 + 2] + ((e[2] + 8) >> 4));
            const int k = nearest.find(r, g, b);
            out[x] = static_cast<std::uint8_t>(k);
            const Rgb chosen = palette[static_cast<std::size_t>(k)];
            const int err[3] = {r - chosen.r, g - chosen.g, b - chosen.b};
            // An exact match passes on no error; when it also received none, its colour and index
            // are remembered for the fast path.
            if ((err[0] | err[1] | err[2]) == 0) {
                if (no_error) {
                    exact_key = pack(in + x * 3);
                    exact_index = static_cast<std::uint8_t>(k);
                }
                continue;
            }
            int* ahead = e + step * 3;
            int* under = &below[static_cast<std::size_t>(x + 1) * 3];
            for (int c = 0; c < 3; ++c) {
                // Weights 7, 3, 5 and 1 add up to 16: ahead on this row, then behind, under and
                // ahead on the next row.
                ahead[c] += err[c] * 7;
                under[c - step * 3] += err[c] * 3;
                under[c] += err[c] * 5;
                under[c + step * 3] += err[c];
            }
        }
        current.swap(below);
    }
}

int
reduce_to_palette(Image& page, int colours)
{
    std::vector<Rgb> palette;
    PixelBytes indices;
    // Pages whose colours fit are mapped without loss or dithering; only the rest are quantised
    // and dithered.
    if (!map_exactly(page, static_cast<std::size_t>(colours), palette, indices)) {
        quantise_colours(page, colours, palette);
        dither_to_palette(page, palette, indices);
    }
    // The page now holds one index byte per pixel; its bits field is set by reduce_image.
    page.pixels.swap(indices);
    page.palette.swap(palette);
    return 1;
}

// Grey levels 0..levels-1 spread evenly over 0..255; exact when every luma is a level.
int
reduce_to_grey(Image& page, int levels)
{
    const int w = page.width;
    // Grey value of one level step: 2 levels give 255, 16 give 17 and 256 give 1.
    const int step = 255 / (levels - 1);
    PixelBytes out(page.pixel_count());
    // Off-level lumas are counted, not branched on, so the loop stays straight.
    std::array<std::uint8_t, 256> off_level{};
    for (int v = 0; v < 256; ++v) {
        // A luma off the levels is one not divisible by the step; with 256 levels none is.
        off_level[static_cast<std::size_t>(v)] = v % step != 0 ? 1 : 0;
    }
    unsigned off = 0;
    const std::size_t count = out.size();
    const std::uint8_t* p = page.pixels.data();
    for (std::size_t i = 0; i < count; ++i, p += 3) {
        const auto v = static_cast<std::uint8_t>(luma_of(p[0], p[1], p[2]));
        out[i] = v;
        off |= off_level[v];
    }
    const bool exact = off == 0;
    // When all lumas are on levels, dividing by the step gives the exact level, e.g. 34 / 17 = 2
    // with 16 levels.
    if (exact) {
        if (step > 1) {
            for (auto& v : out) {
                v = static_cast<std::uint8_t>(v / step);
            }
        }
    } else {
        std::array<std::uint8_t, 256> level_of{};
        for (int v = 0; v < 256; ++v) {
            // Nearest level by rounding, e.g. luma 200 with step 17 gives (200 + 8) / 17 = 12,
            // grey 204, leaving an error of -4 to spread.
            level_of[static_cast<std::size_t>(v)] =
                static_cast<std::uint8_t>((v + step / 2) / step);
        }
        std::vector<int> current(static_cast<std::size_t>(w) + 2, 0);
        std::vector<int> below(current.size(), 0);
        std::uint8_t* row = out.data();
        for (int y = 0; y < page.height; ++y, row += w) {
            const bool forward = (y & 1) == 0;
            const int dir = forward ? 1 : -1;
            std::fill(below.begin(), below.end(), 0);
            for (int i = 0; i < w; ++i) {
                const int x = forward ? i : w - 1 - i;
                // One int per pixel plus a padding slot on each side, as in the colour dither.
                int* e = &current[static_cast<std::size_t>(x) + 1];
                int* under = &below[static_cast<std::size_t>(x) + 1];
                // Each luma is read once before the same byte is overwritten with its level; error
                // only flows to pixels not yet visited.
                const int v = clamp_byte(row[x] + ((*e + 8) >> 4));
                const int level = level_of[static_cast<std::size_t>(v)];
                row[x] = static_cast<std::uint8_t>(level);
                const int err = v - level * step;
                if (err == 0) {
                    continue;
                }
                e[dir] += err * 7;
                under[-dir] += err * 3;
                under[0] += err * 5;
                under[dir] += err;
            }
            current.swap(below);
        }
    }
    std::vector<Rgb> ramp(static_cast<std::size_t>(levels));
    for (int l = 0; l < levels; ++l) {
        // Level l shows as grey l * step, so the top level is 255 for 2, 16 and 256 levels.
        const auto v = static_cast<std::uint8_t>(l * step);
        ramp[static_cast<std::size_t>(l)] = Rgb{v, v, v};
    }
    page.pixels.swap(out);
    page.palette.swap(ramp);
    return 1;
}

} // namespace

int
collect_colours(const Image& page, std::size_t limit, std::vector<Rgb>& colours)
{
    // The exact mapping also fills an index buffer, sized to the whole page, which is thrown away.
    PixelBytes unused;
    return map_exactly(page, limit, colours, unused);
}

int
quantise_colours(const Image& page, int count, std::vector<Rgb>& palette)
{
    // Only 24-bit pages and 1 to 256 colours are accepted.
    if (page.bits != 24 || count < 1 || count > 256) {
        return 0;
    }
    WuQuantiser quantiser(page);
    quantiser.palette(count, palette);
    if (palette.empty()) {
        // A page without pixels yields no box colours; one Rgb{} entry keeps the palette from
        // being empty, so every index has a colour.
        palette.push_back(Rgb{});
    }
    return 1;
}

int
reduce_image(Image& page, int bits, bool grey)
{
    // Every reduction reads three bytes per pixel, so anything but a 24-bit page is refused.
    if (page.bits != 24) {
        return 0;
    }
    switch (bits) {
        // 24 bits needs no work; the page is left as it is.
        case 24:
            return 1;
        case 1:
            // One bit is always two grey levels, black and white, whatever `grey` says.
            if (!reduce_to_grey(page, 2)) {
                return 0;
            }
            page.grey = true;
            break;
        case 4:
        case 8:
            // 4 and 8 bits give 16 or 256 entries, grey levels or colours.
            if (!(grey ? reduce_to_grey(page, 1 << bits) : reduce_to_palette(page, 1 << bits))) {
                return 0;
            }
            page.grey = grey;
            break;
        default:
            return 0;
    }
    // Set only after a reduction succeeded.
    page.bits = bits;
    return 1;
}

} // namespace pixwell
