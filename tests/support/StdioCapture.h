#pragma once

#include <QString>
#include <QStringList>

#include <cstdio>
#include <cstdlib>

// A C stream whose writes stay in memory, for code that reports to a FILE* (the self-test
// runner, the live check). Whatever writes to file() must be done (a Runner destroyed)
// before text(), which closes the stream.
class StdioCapture final {
public:
    StdioCapture()
        : m_file(open_memstream(&m_buffer, &m_size))
    {
    }
    ~StdioCapture()
    {
        close();
        std::free(m_buffer);
    }
    StdioCapture(const StdioCapture &) = delete;
    StdioCapture &operator=(const StdioCapture &) = delete;

    [[nodiscard]] std::FILE *file() const { return m_file; }

    [[nodiscard]] QString text()
    {
        close();
        return QString::fromUtf8(m_buffer, qsizetype(m_size));
    }
    // The text's lines without the empty one after a final line break.
    [[nodiscard]] QStringList lines()
    {
        QStringList out = text().split(u'\n');
        if (!out.isEmpty() && out.last().isEmpty())
            out.removeLast();
        return out;
    }

private:
    void close()
    {
        if (m_file)
            std::fclose(m_file);
        m_file = nullptr;
    }

    char *m_buffer = nullptr;
    size_t m_size = 0;
    std::FILE *m_file = nullptr;
};
