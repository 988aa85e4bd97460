// A libFuzzer target for the shell reader and the judge of agent commands. Whatever text a
// model sends, judging it must end without a crash, a leak or undefined behaviour, within
// 100 ms of processor time for texts of up to 100,000 characters (see kLimitMs for sanitized
// builds), and a harmless "true; " in front of a command must not change its verdict. A
// breach prints the text and aborts.
//
// Build with clang: `cmake -S . -B build-fuzz -G Ninja -DCMAKE_CXX_COMPILER=clang++
// -DQUENDRA_FUZZ=ON -DQUENDRA_SANITIZE=ON`, `cmake --build build-fuzz --target fuzz_shell_judge`,
// then `build-fuzz/tests/engine/fuzz_shell_judge -dict=tests/engine/shell.dict corpus/
// tests/engine/fuzz_shell_corpus/` (new finds go into corpus/; the seeds in the repository stay).
// `QUENDRA_FUZZ_SEEDS=folder/ fuzz_shell_judge` writes the seeds from the judge's fresh table.
#include "engine/CommandRisk.h"
#include "engine/JudgeCases.h"
#include "engine/ShellSyntax.h"
#include "support/FuzzSeeds.h"
#include "support/TestEnv.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ctime>

namespace {

constexpr qsizetype kLongest = 100000;
// A release build judges 100,000 characters of commands in well under 100 ms (bench_judge
// shows the figures). AddressSanitizer and UndefinedBehaviorSanitizer slow the judge about
// tenfold (measured on the same texts: 66 ms against 800 ms), so a sanitized build is held to
// twelve times that.
#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define QUENDRA_FUZZ_SANITIZED 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__)
#define QUENDRA_FUZZ_SANITIZED 1
#endif
#ifdef QUENDRA_FUZZ_SANITIZED
constexpr double kLimitMs = 100.0 * 12;
#else
constexpr double kLimitMs = 100.0;
#endif

CommandRisk::Context *g_context = nullptr;

double cpuMs()
{
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) * 1e3 + double(t.tv_nsec) / 1e6;
}

[[noreturn]] void breach(const char *what, const QString &text)
{
    std::fprintf(stderr, "%s\n--- text (%lld characters) ---\n%s\n---\n", what, qlonglong(text.size()),
                 text.left(2000).toUtf8().constData());
    std::abort();
}

CommandRisk::Verdict judgeTimed(const QString &text)
{
    const double start = cpuMs();
    const CommandRisk::Verdict v = CommandRisk::judge(text, *g_context);
    const double spent = cpuMs() - start;
    if (spent > kLimitMs) {
        std::fprintf(stderr, "judging took %.1f ms of processor time\n", spent);
        breach("too slow", text);
    }
    return v;
}

void writeSeeds(const QString &folder)
{
    QDir().mkpath(folder);
    auto seed = [&folder](const QByteArray &bytes) {
        const QString name = QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha1).toHex());
        QFile f(folder + QLatin1Char('/') + name);
        if (f.open(QIODevice::WriteOnly))
            f.write(bytes);
    };
    for (const JudgeCases::Case &c : JudgeCases::kCases)
        seed(QByteArray(c.command));
    for (const char *extra : {
             "sh <<A\necho `cat <<B\nx\nB\n`\nA\n",
             "echo $((1+$((2*3))))",
             "echo ${x:-${y:-$(id)}}",
             "cd a; cd b; cd c; cd d; cd e; ls",
             "f() { cd ..; }; f; for i in 1 2; do cd x; done; echo > y",
             "case $1 in (a|b) c;; *) d;; esac",
             "x=(1 2 3); echo ${x[1]}; [[ -f x && $y == z ]]",
             "cat <<-'E'\n\tbody $x\n\tE\n",
             "printf '%s\\n' $'\\x72m' -rf",
             "ls {a,b}{c,d} ~/.s?h/* /proc/*/environ",
         })
        seed(QByteArray(extra));
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv)
{
    TestEnv::isolate();
    static QCoreApplication app(*argc, *argv);
    writeSeedsWhenAsked(writeSeeds);
    JudgeCases::makeFixture();
    static CommandRisk::Context context = CommandRisk::currentContext(JudgeCases::projectFolder());
    g_context = &context;
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size > size_t(4 * kLongest))
        return -1;
    const QString text = QString::fromUtf8(reinterpret_cast<const char *>(data), qsizetype(size));
    if (text.size() > kLongest)
        return -1;
    (void)ShellSyntax::parse(text);
    const CommandRisk::Verdict alone = judgeTimed(text);
    const QString wrapped = QStringLiteral("true; ") + text;
    if (wrapped.size() <= kLongest) {
        const CommandRisk::Verdict after = judgeTimed(wrapped);
        if (after.dangerous != alone.dangerous) {
            std::fprintf(stderr, "alone: %s (%s); after \"true; \": %s (%s)\n", alone.dangerous ? "asks" : "runs",
                         qPrintable(alone.reason), after.dangerous ? "asks" : "runs", qPrintable(after.reason));
            breach("\"true; \" changed the verdict", text);
        }
    }
    return 0;
}
