/*
 * Turns stored font and colour values into Qt's, and draws and measures text with them. The
 * drawing methods call FlushDeferred first and then paint nothing if there is no painter, while
 * measuring works without one. Text methods go through one cached QFont with its metrics, rebuilt
 * when the canvas font has changed. MulDiv supplies the rounding used for scaling layouts.
 */
#include "Graphics.h"

#include <QApplication>
#include <QFontMetrics>
#include <QJsonArray>
#include <QJsonObject>
#include <QPainter>
#include <QPalette>
#include <cstdlib>

#include "LayoutReader.h"

// Height is taken as pixels without regard to its sign, and 0 becomes 1. No device pixel ratio is
// applied here, unlike in widgetFont.
QFont TFont::ToQFont() const
{
    QFont f(Name);
    f.setStyleHint(QFont::SansSerif);
    f.setPixelSize(std::max(1, std::abs(Height)));
    f.setBold(Style.Contains(fsBold));
    f.setItalic(Style.Contains(fsItalic));
    f.setUnderline(Style.Contains(fsUnderline));
    f.setStrikeOut(Style.Contains(fsStrikeOut));
    return f;
}

// Changes just the keys present in the object. An unknown key or value throws, and keys read
// before it stay applied.
void TFont::Read(const QJsonValue &value, const QString &property)
{
    const QJsonObject o = TReader::Object(value, property);
    for (auto it = o.begin(); it != o.end(); ++it) {
        const QString key = it.key();
        const QString name = property + '.' + key;
        if (key == "Name") Name = TReader::String(*it, name);
        else if (key == "Height") Height = TReader::Int(*it, name);
        else if (key == "Color") Color = TReader::Color(*it, name);
        else if (key == "Charset") {
            if (TReader::String(*it, name) != "DEFAULT_CHARSET")
                throw EReadError(QStringLiteral("Invalid property value for %1").arg(name));
            Charset = DEFAULT_CHARSET;
        } else if (key == "Style") {
            // The list replaces the previous style instead of adding to it, so an empty list
            // clears it.
            Style = {};
            for (const QJsonValue &s : TReader::Array(*it, name)) {
                const QString member = s.toString();
                if (member == "fsBold") Style << fsBold;
                else if (member == "fsItalic") Style << fsItalic;
                else if (member == "fsUnderline") Style << fsUnderline;
                else if (member == "fsStrikeOut") Style << fsStrikeOut;
                else throw EReadError(QStringLiteral("Invalid property value for %1: %2").arg(name, member));
            }
        } else
            throw EReadError(QStringLiteral("Property %1 does not exist").arg(name));
    }
}

// System colours are looked up in the palette at each call, so they follow a palette change. Other
// values hold red in the lowest byte: 0xFF8000 gives red 0, green 128, blue 255.
QColor ColorToQColor(TColor color)
{
    if ((color & 0xFF000000) == clSystemColor) {
        const QPalette palette = QApplication::palette();
        switch (color) {
        case clWindow: return palette.color(QPalette::Base);
        case clWindowText: return palette.color(QPalette::WindowText);
        case clHighlight: return palette.color(QPalette::Highlight);
        case clHighlightText: return palette.color(QPalette::HighlightedText);
        case clBtnFace: return palette.color(QPalette::Button);
        case clBtnShadow: return palette.color(QPalette::Dark);
        case clBtnText: return palette.color(QPalette::ButtonText);
        default: return palette.color(QPalette::Window);
        }
    }
    return QColor(int(color & 0xFF), int(color >> 8 & 0xFF), int(color >> 16 & 0xFF));
}

const QFont &TCanvas::qfont() const
{
    // The font's colour is left out of the comparison because it doesn't affect measurements.
    const bool same = cachedMetrics_ && cachedFont_.Name == font_.Name && cachedFont_.Height == font_.Height &&
                      cachedFont_.Charset == font_.Charset && cachedFont_.Style == font_.Style;
    if (!same) {
        cachedFont_ = font_;
        cachedQFont_ = font_.ToQFont();
        cachedMetrics_.emplace(cachedQFont_);
        // Zero marks an advance as not yet measured, so a new font must clear the table.
        latin1Advances_.fill(0);
    }
    return cachedQFont_;
}

const QFontMetrics &TCanvas::metrics() const
{
    // Called for its effect: it refreshes the metrics before they are returned.
    qfont();
    return *cachedMetrics_;
}

void TCanvas::FillRect(const TRect &rect)
{
    FlushDeferred();
    if (painter_) painter_->fillRect(rect, ColorToQColor(Brush->Color));
}

void TCanvas::TextRect(const TRect &rect, int x, int y, const QString &text)
{
    FlushDeferred();
    if (!painter_) return;
    painter_->fillRect(rect, ColorToQColor(Brush->Color));
    painter_->setFont(qfont());
    painter_->setPen(ColorToQColor(Font->Color));
    // Text wider than the cell is cut at its edges.
    const bool wasClipping = painter_->hasClipping();
    // The caller's clip is kept so that it can be restored, and the cell is intersected with it so
    // that text can't spill outside it.
    const QRegion previousClip = wasClipping ? painter_->clipRegion() : QRegion();
    painter_->setClipRect(rect, wasClipping ? Qt::IntersectClip : Qt::ReplaceClip);
    // Qt places text by its baseline, so the ascent is added to make y the top of the text.
    painter_->drawText(x, y + metrics().ascent(), text);
    if (wasClipping) painter_->setClipRegion(previousClip);
    else painter_->setClipping(false);
}

void TCanvas::DrawFocusRect(const TRect &rect)
{
    FlushDeferred();
    if (!painter_) return;
    painter_->save();
    QPen pen(ColorToQColor(Font->Color));
    pen.setStyle(Qt::DotLine);
    pen.setWidth(0);
    painter_->setPen(pen);
    painter_->setBrush(Qt::NoBrush);
    // Qt's outline reaches one pixel past the given width and height, so 1 is taken off each to
    // stay inside rect.
    painter_->drawRect(rect.adjusted(0, 0, -1, -1));
    painter_->restore();
}

void TCanvas::Line(int x1, int y1, int x2, int y2)
{
    FlushDeferred();
    if (!painter_) return;
    painter_->setPen(QPen(ColorToQColor(Pen->Color), 0));
    painter_->drawLine(x1, y1, x2, y2);
}

int TCanvas::TextWidth(const QString &text) const { return metrics().horizontalAdvance(text); }

// The height depends on the font alone, so the text is ignored.
int TCanvas::TextHeight(const QString &) const { return metrics().height(); }

// Adds up cached advances to avoid measuring whole strings. A sum within width counts as a fit;
// one above it is no proof, since kerning can narrow the text, so the full string is measured.
// With advances of 8 and a width of 20, two characters (16) pass at once and a third (24) forces
// the measurement.
bool TCanvas::TextFits(const QString &text, int width) const
{
    const QFontMetrics &m = metrics();
    int sum = 0;
    for (const QChar c : text) {
        const ushort u = c.unicode();
        if (u > 0xFF) return m.horizontalAdvance(text) <= width;
        int &advance = latin1Advances_[u];
        // At least 1 is stored, because 0 would read as not measured.
        if (!advance) advance = std::max(1, m.horizontalAdvance(c));
        sum += advance;
        if (sum > width) return m.horizontalAdvance(text) <= width;
    }
    return true;
}

// Rounds to nearest with halves away from zero: 10 * 5 / 4 is 12.5, computed as (100 + 4) / 8 =
// 13, and -10 gives -13. The product is formed in 64 bits so it can't overflow. A zero divisor
// yields -1.
int MulDiv(int a, int b, int c)
{
    if (c == 0) return -1;
    const long long p = static_cast<long long>(a) * b;
    const long long q = (std::llabs(p) * 2 + std::llabs(c)) / (2 * std::llabs(static_cast<long long>(c)));
    return static_cast<int>(((p < 0) != (c < 0)) ? -q : q);
}
