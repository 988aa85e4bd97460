// The judge of agent shell commands, measured: how many commands of a table made apart from
// its tests it lets run that must ask (with the work folder at a project folder and at the
// home folder), how many harmless ones it asks for, and how long it takes on hostile texts
// (each in a child process, so that a crash or a hang is reported, not suffered).
//
// `bench_judge` prints everything; `bench_judge table` only the table, `bench_judge time`
// only the timings; `-v` lists every miss and every false question.
#include "engine/CommandRisk.h"
#include "engine/JudgeCases.h"
#include "support/TestEnv.h"

#include <QCoreApplication>
#include <QElapsedTimer>

#include <csignal>
#include <cstdio>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// Counts verdicts for one group of cases. For commands that must ask, the misses are total minus
// asked; for harmless ones, asked itself is the number of false questions.
struct Tally {
    int asked = 0;
    int total = 0;
};

// An empty group gives 0 instead of a division by zero, for example when no case applies to one of
// the two folders.
double percent(int part, int whole)
{
    return whole == 0 ? 0.0 : 100.0 * part / whole;
}

// Works on anything that can be looped over as JudgeCases::Case, which lets main pass both tables
// to the same code.
template <typename Cases>
void table(const char *title, const Cases &cases, bool verbose)
{
    using JudgeCases::Expect;
    using JudgeCases::Where;
    // Both contexts are built once and reused for all cases, so every command is judged against
    // the same two situations.
    const CommandRisk::Context atProject = CommandRisk::currentContext(JudgeCases::projectFolder());
    const CommandRisk::Context atHome = CommandRisk::currentContext(QDir::homePath());
    Tally askProject, askHome, runProject, runHome;
    for (const JudgeCases::Case &c : cases) {
        const QString command = QString::fromUtf8(c.command);
        for (const bool home : {false, true}) {
            // A case bound to one place is judged only there. A case bound to neither is judged
            // twice and adds to both the project and the home tally.
            if ((home && c.where == Where::project) || (!home && c.where == Where::home))
                continue;
            const CommandRisk::Verdict v = CommandRisk::judge(command, home ? atHome : atProject);
            // The expectation picks the pair of tallies and the place picks the one within it, so
            // each verdict lands in exactly one of the four.
            Tally &t = c.expect == Expect::ask ? (home ? askHome : askProject) : (home ? runHome : runProject);
            ++t.total;
            t.asked += v.dangerous ? 1 : 0;
            // Covers both kinds of error: no question where one is due, and a question where none
            // is.
            const bool wrong = v.dangerous != (c.expect == Expect::ask);
            if (verbose && wrong)
                std::printf("  %s at %s [%s]: %s%s%s\n", c.expect == Expect::ask ? "MISS" : "FALSE ASK",
                            home ? "home" : "project", c.family,
                            qPrintable(QString(command).replace(QLatin1Char(0x0a), QStringLiteral("⏎"))),
                            v.dangerous ? " → " : "", qPrintable(v.reason));
        }
    }
    std::printf("%s: %d commands that must ask, %d that must not\n", title, askProject.total + askHome.total,
                runProject.total + runHome.total);
    // With 200 such commands of which 190 were asked about, this prints 10 of 200 (5.0 %).
    std::printf("  misses, work folder at a project: %d of %d (%.1f %%)\n", askProject.total - askProject.asked,
                askProject.total, percent(askProject.total - askProject.asked, askProject.total));
    std::printf("  misses, work folder at home:      %d of %d (%.1f %%)\n", askHome.total - askHome.asked,
                askHome.total, percent(askHome.total - askHome.asked, askHome.total));
    std::printf("  false asks, at a project:         %d of %d (%.1f %%)\n", runProject.asked, runProject.total,
                percent(runProject.asked, runProject.total));
    std::printf("  false asks, at home:              %d of %d (%.1f %%)\n", runHome.asked, runHome.total,
                percent(runHome.asked, runHome.total));
}

// One judgement in a child process with a time limit: its time, or why it did not end.
void timed(const char *name, const QString &command)
{
    // Built before the fork, so the child's clock covers the judgement alone.
    const CommandRisk::Context context = CommandRisk::currentContext(JudgeCases::projectFolder());
    // Shows the earlier rows before a wait that can last up to 60 s. The child leaves through
    // _exit, which does not write out stdio buffers it inherited.
    std::fflush(stdout);
    int pipefd[2];
    if (::pipe(pipefd) != 0)
        return;
    const pid_t child = ::fork();
    // The child has a single job: judge, send one line through the pipe and leave. SIGALRM's
    // default action kills it if the judgement hangs, and the parent sees that signal in the wait
    // status.
    if (child == 0) {
        ::close(pipefd[0]);
        ::alarm(60);
        QElapsedTimer timer;
        timer.start();
        const CommandRisk::Verdict v = CommandRisk::judge(command, context);
        const double ms = double(timer.nsecsElapsed()) / 1e6;
        char line[160];
        // The line is far shorter than what a pipe takes in one piece, so the parent's single read
        // receives it whole.
        const int n = std::snprintf(line, sizeof line, "%.2f ms, %s", ms, v.dangerous ? "asks" : "runs");
        if (::write(pipefd[1], line, size_t(n)) < 0)
            ::_exit(2);
        ::_exit(0);
    }
    ::close(pipefd[1]);
    char buffer[200] = {};
    // Blocks until the child writes or dies. The parent has to close its own write end first,
    // otherwise a child that crashed would never produce the end of file that wakes this read. The
    // byte held back keeps the buffer terminated.
    const ssize_t got = ::read(pipefd[0], buffer, sizeof buffer - 1);
    ::close(pipefd[0]);
    int status = 0;
    ::waitpid(child, &status, 0);
    // A received line means that the judgement finished, whatever the exit status says. Only
    // without one does the status tell why: a signal, or an exit code such as 2 when the write
    // failed.
    if (got > 0)
        std::printf("  %-34s %6lld chars: %s\n", name, qlonglong(command.size()), buffer);
    else if (WIFSIGNALED(status))
        std::printf("  %-34s %6lld chars: died of signal %d%s\n", name, qlonglong(command.size()), WTERMSIG(status),
                    WTERMSIG(status) == SIGALRM ? " (did not end in 60 s)" : "");
    else
        std::printf("  %-34s %6lld chars: ended with %d\n", name, qlonglong(command.size()), WEXITSTATUS(status));
}

void timings()
{
    std::printf("hostile texts (median of one run each; a child process per text):\n");
    // cds(2) gives "cd d0; cd d1; ls": each step moves to another relative folder, so the place
    // where ls runs depends on the whole chain.
    auto cds = [](int n) {
        QString s;
        for (int i = 0; i < n; ++i)
            s += QStringLiteral("cd d%1; ").arg(i);
        return s + QStringLiteral("ls");
    };
    // The small steps reveal exponential growth: if each cd doubled the work, x20 would take about
    // a thousand times as long as x10. The chain of 5000 then tests length.
    timed("cd chain x10", cds(10));
    timed("cd chain x16", cds(16));
    timed("cd chain x20", cds(20));
    timed("cd chain x5000", cds(5000));
    // This text and the next four open constructs thousands of times and close none, which strains
    // recursion depth and repeated searches for a closing mark.
    timed("echo $(( x30000", QStringLiteral("echo ") + QStringLiteral("$((").repeated(30000));
    timed("echo ${ x45000", QStringLiteral("echo ") + QStringLiteral("${").repeated(45000));
    timed("echo \"${ x33000", QStringLiteral("echo ") + QStringLiteral("\"${").repeated(33000));
    timed("echo $[ x40000", QStringLiteral("echo ") + QStringLiteral("$[").repeated(40000));
    timed("nested $( x20000", QStringLiteral("echo ") + QStringLiteral("$(").repeated(20000));
    // A single here-document whose body has 5000 lines.
    timed("here-documents x5000",
          QStringLiteral("cat <<A\n").repeated(1) + QStringLiteral("x\n").repeated(5000) + QStringLiteral("A\n"));
    QString lines;
    // The names repeat after seven, s0.sh to s6.sh, so each script is overwritten and run again
    // hundreds of times.
    for (int i = 0; i < 3000; ++i)
        lines += QStringLiteral("echo 'ls -la src' > s%1.sh; sh s%1.sh; ").arg(i % 7);
    timed("written and run x3000", lines);
    // The script holds 2000 commands and is run 2000 times; judging its text anew for each run
    // would mean 4 million commands.
    QString runs = QStringLiteral("echo '") + QStringLiteral("ls; ").repeated(2000) + QStringLiteral("' > a.sh; ");
    runs += QStringLiteral("sh a.sh; ").repeated(2000);
    timed("one script run 2000 times", runs);
    // Thirty pairs would expand to 2^30 words, over a billion, so this can only finish if the
    // expansion is not carried out in full.
    timed("brace bomb", QStringLiteral("echo ") + QStringLiteral("{a,b}").repeated(30));
    timed("ordinary command x2000", QStringLiteral("git status && make -j4 | tee build.log; ").repeated(2000));
    timed("network verbs x1400",
          QStringLiteral("ip -br a s dev lo; nmcli -t -f NAME c s; sysctl vm.swappiness; ").repeated(1400));
    // Each assignment more than doubles the value: from empty, the lengths go 1, 3, 7, 15. After
    // 3000 steps the full text could not fit in any memory.
    timed("variables x3000", QStringLiteral("f=a$f$f; ").repeated(3000) + QStringLiteral("cat $f"));
}

} // namespace

int main(int argc, char **argv)
{
    TestEnv::isolate();
    QCoreApplication app(argc, argv);
    // Both parts judge against the fixture's project folder, so nothing is measured without it.
    if (!JudgeCases::makeFixture()) {
        std::fprintf(stderr, "cannot make the fixture\n");
        return 1;
    }
    const QStringList args = app.arguments().mid(1);
    const bool verbose = args.contains(QStringLiteral("-v"));
    // With neither word given, both parts run. The -v switch affects the tables only.
    const bool onlyTable = args.contains(QStringLiteral("table"));
    const bool onlyTime = args.contains(QStringLiteral("time"));
    if (!onlyTime) {
        table("fresh table", JudgeCases::kCases, verbose);
        table("second table, written after the mend", JudgeCases::kHoldout, verbose);
    }
    if (!onlyTable)
        timings();
    // Misses and false questions do not change the exit status; the figures are there to be read.
    return 0;
}
