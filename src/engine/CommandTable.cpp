/*
 * Builds the table by which commands are judged: for each known program, which options take
 * values, which operands are read, written or removed, which calls ask, and which run another
 * command. build() puts the entries together with small helpers, and opts() turns a compact option
 * string into Option records. index() runs build() once, on first use, and maps every name to its
 * entry; find(), programs() and tableProblems() go through it. A slip in the written table does
 * not stop the build but is collected in problems(). Once built, the table stays as it is, so
 * pointers into it remain valid.
 */
#include "engine/CommandTable.h"

namespace CommandTable {

namespace {

// Options are written in a short form: spellings joined by "|", then "=role" when the option
// takes a value (next word or attached; "=" alone: a value that is no path), ":role" when the
// value can only be attached, then "!effect". So "-o|--output=write -r|-R!recursive -i:".
Arg argNamed(const QString &word)
{
    // The empty word is a real entry: "-n=" has an empty role, meaning a value that names no path.
    // An unknown word gives Arg::none as well, so the result alone cannot tell the two apart;
    // opts() also looks at whether the role was empty.
    static const QHash<QString, Arg> roles{
        {QString(), Arg::none},
        {QStringLiteral("read"), Arg::read},
        {QStringLiteral("list"), Arg::list},
        {QStringLiteral("write"), Arg::write},
        {QStringLiteral("append"), Arg::append},
        {QStringLiteral("create"), Arg::create},
        {QStringLiteral("remove"), Arg::remove},
        {QStringLiteral("modify"), Arg::modify},
        {QStringLiteral("dest"), Arg::dest},
        {QStringLiteral("output"), Arg::output},
        {QStringLiteral("into"), Arg::intoFolder},
        {QStringLiteral("folder"), Arg::folder},
        {QStringLiteral("script"), Arg::script},
        {QStringLiteral("shell"), Arg::shell},
        {QStringLiteral("upload"), Arg::upload},
        {QStringLiteral("mount"), Arg::mount},
        {QStringLiteral("setting"), Arg::setting},
        {QStringLiteral("link"), Arg::linkTarget},
    };
    const auto it = roles.constFind(word);
    return it == roles.constEnd() ? Arg::none : *it;
}

// No word maps to Does::nothing, so opts() can take that result as a sign of an unknown effect.
// The word "nothing" is a different case: it gives Does::runsNothing, for calls such as `command
// -v` that start no program.
Does effectNamed(const QString &word)
{
    static const QHash<QString, Does> effects{
        {QStringLiteral("asks"), Does::asks},           {QStringLiteral("recursive"), Does::recursive},
        {QStringLiteral("nothing"), Does::runsNothing}, {QStringLiteral("unnamed"), Does::unnamed},
        {QStringLiteral("global"), Does::global},       {QStringLiteral("end"), Does::endOptions},
        {QStringLiteral("append"), Does::append},       {QStringLiteral("mode"), Does::mode},
        {QStringLiteral("hidden"), Does::hidden},
    };
    const auto it = effects.constFind(word);
    return it == effects.constEnd() ? Does::nothing : *it;
}

// One list for two kinds of slip: opts() adds option tokens it cannot read, index() adds program
// names given twice. As a static inside a function it exists as soon as a helper needs it,
// whatever the order in which other statics are set up.
QStringList &problems()
{
    static QStringList list;
    return list;
}

// Each spelling may carry the marks itself ("-o=write|--output=write") or leave them to another.
QList<Option> opts(const char *written)
{
    // Spaces part the options and "|" parts the spellings of one option. So "-e=shell|--rsh=shell"
    // becomes one Option with the names -e and --rsh, takesValue set and the value Arg::shell. An
    // empty string gives an empty list.
    QList<Option> out;
    const QStringList tokens = QString::fromLatin1(written).split(QLatin1Char(' '), Qt::SkipEmptyParts);
    for (const QString &token : tokens) {
        // One record serves all spellings of the token, so a mark on one of them holds for the
        // others too. Spellings that must behave differently need tokens of their own.
        Option o;
        // alt is a copy because it is cut down in place: first the effect goes, then the role,
        // until the bare spelling is left.
        for (QString alt : token.split(QLatin1Char('|'), Qt::SkipEmptyParts)) {
            // The effect must be cut off before the role is looked for. "-p=!asks" then leaves
            // "-p=", whose role is empty; with the effect still there the role would read "!asks",
            // an unknown word.
            const qsizetype bang = alt.indexOf(QLatin1Char('!'));
            if (bang > 0) {
                const QString effect = alt.mid(bang + 1);
                const Does d = effectNamed(effect);
                if (d == Does::nothing)
                    problems().append(token);
                o.does = d;
                alt.truncate(bang);
            }
            // "=" and ":" after the first character: "-=" is no option here.
            const qsizetype eq = alt.indexOf(QLatin1Char('='), 1);
            // "=" goes before ":" where a spelling has both, so a colon in the part after "=" does
            // not make the value attached-only.
            const qsizetype colon = alt.indexOf(QLatin1Char(':'), 1);
            const qsizetype mark = eq > 0 ? eq : colon;
            if (mark > 0) {
                o.takesValue = true;
                // Decides whom the next word belongs to. With "-i:" in `sed -i s/a/b/ f` the word
                // after -i is the script, not a suffix; with "-o=write" in `sort -o out in` the
                // word after -o is the file to write.
                o.attachedOnly = mark == colon && eq < 0;
                const QString role = alt.mid(mark + 1);
                const Arg a = argNamed(role);
                // An empty role is allowed, a role missing from the list is a slip in the table.
                // The token is noted and reading goes on, so the rest of the entry is kept.
                if (a == Arg::none && !role.isEmpty())
                    problems().append(token);
                // A spelling without a role does not wipe the role of an earlier one:
                // "-o=write|--output=" keeps Arg::write. Where two spellings name different roles,
                // the later one stays.
                if (a != Arg::none || o.value == Arg::none)
                    o.value = a;
                alt.truncate(mark);
            }
            // Tested after both cuts, on the bare spelling. A lone "-" passes, which env takes as
            // an option, and so does "--", which git checkout marks. A spelling that fails is
            // noted but still added to the names.
            if (alt.isEmpty() || (!alt.startsWith(QLatin1Char('-')) && !alt.startsWith(QLatin1Char('+'))))
                problems().append(token);
            o.names.append(alt);
        }
        out.append(o);
    }
    return out;
}

QStringList words(const char *list)
{
    // Marks are not read here as they are in opts(): patterns such as "*=" or "hostname+" reach
    // the entry just as they are written.
    return QString::fromLatin1(list).split(QLatin1Char(' '), Qt::SkipEmptyParts);
}

// Programs that take no option worth knowing and read nothing: only words naming a secret matter.
Program quiet(const char *names)
{
    // Since readOnly is set here, an entry that may write has to clear it afterwards. quiet() with
    // the flag cleared is the usual form for a program that gives no reason to ask but cannot be
    // said to leave files alone, such as "docker *".
    Program p;
    p.name = QLatin1String(names);
    p.readOnly = true;
    return p;
}

Program asking(const char *names, const char *why)
{
    // The reason text is itself the mark: no separate flag is set. An entry that knows a harmless
    // call sets asksUnless beside it, as crontab does for -l.
    Program p;
    p.name = QLatin1String(names);
    p.asks = QLatin1String(why);
    return p;
}

Program reader(const char *names, const char *options = "", Arg role = Arg::read)
{
    // The role is for operands, the words that are no options: `head notes.txt` reads notes.txt,
    // while Arg::none says that the operands are no paths. Where the final operand has another
    // meaning, the caller sets last afterwards, as "gio copy" does for its destination.
    Program p;
    p.name = QLatin1String(names);
    p.options = opts(options);
    p.operands = role;
    p.readOnly = true;
    return p;
}

Program wrapper(const char *names, const char *options, int runs = 0)
{
    // runs is the number of operands before the command: 1 in `timeout 5 make`, for the duration,
    // and 0 in `nohup make`. strict matters because an unlisted option might take the next word as
    // its value, and the command would then seem to start at the wrong word.
    Program p;
    p.name = QLatin1String(names);
    p.options = opts(options);
    p.runs = runs;
    p.strict = true;
    return p;
}

Program special(const char *names, Special s, const char *options = "")
{
    // For programs whose words cannot be described by options and operand roles alone: sed, for
    // instance, has a script among its operands. readOnly is not set here, so find and the
    // printing builtins set it themselves.
    Program p;
    p.name = QLatin1String(names);
    p.options = opts(options);
    p.special = s;
    return p;
}

// What writes only where its words say.
Program readOnly(Program p)
{
    // Takes the entry by value and gives it back, so it can stand around special() inside a call
    // of add(), as it does for curl and wget.
    p.readOnly = true;
    return p;
}

// A program whose first operand names a subcommand entry; `fallback` is the entry "NAME *".
Program withSubcommands(const char *names, const char *options = "")
{
    // These are the options before the subcommand, as in `git -C dir status`; those after it
    // belong to the entry "git status". Each level needs an entry: `docker container rm x`
    // involves "docker", "docker container" and "docker container rm". The star in "docker *" is
    // no pattern for find(), only a part of that key.
    Program p;
    p.name = QLatin1String(names);
    p.options = opts(options);
    p.subcommands = true;
    return p;
}

QList<Program> build()
{
    // The order of the entries does not decide between a named subcommand and its "*" entry, as
    // each has its own key. It matters for a name given twice: find() then returns the later
    // entry.
    QList<Program> t;
    // Takes a copy, so a variable can be used again after it was added: mv starts from cp, and
    // goBuild is added, renamed and added a second time.
    auto add = [&t](Program p) { t.append(std::move(p)); };

    // ---- always ask ----
    add(asking("sudo|sudoedit|doas|su|pkexec|run0|machinectl|sg|newgrp|chroot|setpriv|nsenter|bwrap|setcap|capsh|"
               "filecap|setfattr",
               "takes privileges or a sandbox of its own"));
    // What types, clicks or reads into other windows runs what the user did not see.
    add(asking("xdotool|ydotool|wtype|xte|xvkbd|dotool|xdg-su|xsel|xclip|wl-copy|wl-paste|emacsclient",
               "types into or reads from other windows, or hands work to a running editor"));
    add(asking("shutdown|reboot|poweroff|halt|kexec|telinit|init|pm-suspend|pm-hibernate|pm-suspend-hybrid|rtcwake|"
               "gnome-session-quit|xfce4-session-logout|lxqt-leave|killall5",
               "powers off, restarts or ends the session"));
    // A name is matched as a whole, so the legacy, nft and restore variants of iptables each have
    // to be listed.
    add(asking("iptables|ip6tables|iptables-restore|ip6tables-restore|iptables-legacy|iptables-nft|ip6tables-legacy|"
               "ip6tables-nft|arptables|ebtables|nft|ufw|firewall-cmd|pfctl|update-grub|update-grub2|grub-install|"
               "grub-mkconfig|grub2-install|grub2-mkconfig|efibootmgr|bootctl|update-initramfs|mkinitramfs|"
               "mkinitcpio|dracut|kernelstub",
               "changes the firewall or the boot"));
    // Some of these can also just show something, as `fdisk -l` does, but the entry makes no
    // exception for such calls.
    add(asking("shred|truncate|wipefs|mkfs|mke2fs|mkswap|mkntfs|mkdosfs|mkexfatfs|newfs|dd|blkdiscard|sgdisk|gdisk|"
               "fdisk|sfdisk|cfdisk|parted|wipe|srm|cryptsetup|lvremove|vgremove|pvremove|dmsetup|mdadm|zpool|"
               "badblocks|hdparm|nvme|sg_format|chflags|nvram|csrutil|kickstart|fallocate|trash-empty|trash-rm",
               "destroys data or fills the disk"));
    add(asking("at|batch|systemd-run|xdg-open|gtk-launch|kioclient|kioclient5|kde-open|kde-open5|exo-open|"
               "qdbus|dbus-send",
               "hands work to a program that outlives this run"));
    add(asking("secret-tool|kwallet-query|kwalletcli|pass|gopass|keyring|gnome-keyring-daemon|lssecret|"
               "keepassxc-cli|kpcli|bw|op|lpass|rbw|passage|seahorse",
               "opens the keyring"));

    // ---- hand-offs that ask unless they only look ----
    {
        // The entry asks by itself as well as having subcommands, because a bare `tmux` names none
        // and still starts a server. -V prints the version and lifts this. The value of -c is a
        // command line, hence the role shell.
        Program p = withSubcommands("tmux", "-V -2 -C -l -N -u -v -c=shell -f=read -L= -S= -T=");
        p.asksUnless = words("-V");
        p.asks = QStringLiteral("hands work to a tmux server");
        add(p);
        add(quiet("tmux ls|tmux list-sessions|tmux list-windows|tmux list-panes|tmux list-clients|tmux has-session|"
                  "tmux list-keys|tmux list-commands|tmux info|tmux show-options|tmux display-message"));
        // The harmless subcommands are listed and the rest ask, so an abbreviation or a subcommand
        // not listed here falls on the asking side.
        add(asking("tmux *", "hands work to a tmux server"));
        Program screen;
        screen.name = QStringLiteral("screen");
        screen.options = opts("-ls|-list|--list -v|--version -q -S= -r= -x= -c=read -L -Logfile=write");
        screen.asksUnless = words("-ls -list --list -v --version");
        screen.asks = QStringLiteral("hands work to a screen server");
        add(screen);
    }
    {
        // Options with a value have to be known even before a subcommand: in `systemctl -t service
        // list-units`, -t must take the word service, or that word would be taken for the
        // subcommand.
        Program p = withSubcommands("systemctl", "--user --system -q --quiet --no-pager --no-legend -a --all "
                                                 "-l --full -t=|--type= --state= -p=|--property= -H=|--host= -M=");
        add(p);
        add(quiet("systemctl status|systemctl show|systemctl cat|systemctl list-units|systemctl list-unit-files|"
                  "systemctl list-timers|systemctl list-sockets|systemctl list-dependencies|systemctl list-jobs|"
                  "systemctl list-machines|systemctl is-active|systemctl is-enabled|systemctl is-failed|"
                  "systemctl is-system-running|systemctl get-default|systemctl help|systemctl show-environment"));
        add(asking("systemctl *", "starts, stops or changes services, or powers off"));
        add(withSubcommands("loginctl", "--no-pager --no-legend -a --all -p=|--property="));
        add(quiet("loginctl list-sessions|loginctl list-users|loginctl list-seats|loginctl show-session|"
                  "loginctl show-user|loginctl show-seat|loginctl session-status|loginctl user-status|"
                  "loginctl seat-status"));
        add(asking("loginctl *", "ends, locks or changes sessions"));
        add(withSubcommands("diskutil"));
        add(quiet("diskutil list|diskutil info|diskutil activity|diskutil listFilesystems"));
        add(asking("diskutil *", "changes disks"));
        // `crontab file`, `crontab -` and `crontab -r` replace or remove the user's table, with or
        // without an option to mark. So the whole entry asks, and listing with -l is the
        // exception.
        Program crontab;
        crontab.name = QStringLiteral("crontab");
        crontab.options = opts("-l -u= -e -r -i");
        crontab.asksUnless = words("-l");
        crontab.asks = QStringLiteral("changes the crontab");
        add(crontab);
        // Showing the journal is free; the marked options shrink, rotate or move its files. The
        // role is none because operands are as a rule field matches such as _UID=1000.
        Program journal = reader("journalctl",
                                 "--vacuum-size=!asks --vacuum-time=!asks --vacuum-files=!asks "
                                 "--rotate!asks --flush!asks --relinquish-var!asks -u= -n= -p= "
                                 "--since= --until= -o= -b= -t= --user -f --no-pager",
                                 Arg::none);
        add(journal);
    }
    // The session bus: calls reach services that outlive the run, the keyring among them.
    add(withSubcommands("busctl", "--user --system -q --no-pager --no-legend -j --json= -H= -M="));
    add(quiet("busctl list|busctl status|busctl help"));
    add(asking("busctl *", "calls a service on the session bus"));
    add(withSubcommands("gdbus"));
    add(quiet("gdbus help"));
    add(asking("gdbus *", "calls a service on the session bus"));
    add(wrapper("dbus-run-session|dbus-launch", "--config-file=read --dbus-daemon= --exit-with-session --sh-syntax "
                                                "--csh-syntax --auto-syntax --exit-with-x11"));

    // ---- desktop settings, files and trash ----
    add(withSubcommands("dconf"));
    // The other way round from systemctl: here the changing subcommands are listed and "dconf *"
    // is quiet. A further subcommand that changes settings must be added to this list, or it falls
    // to the quiet entry. gsettings and gio below work the same way.
    add(asking("dconf write|dconf reset|dconf load|dconf update|dconf compile", "changes the desktop's settings"));
    add(quiet("dconf *"));
    add(withSubcommands("gsettings", "--schemadir="));
    add(asking("gsettings set|gsettings reset|gsettings reset-recursively", "changes the desktop's settings"));
    add(quiet("gsettings *"));
    add(withSubcommands("gio"));
    add(asking("gio remove|gio trash|gio move|gio rename|gio set|gio mount|gio mime|gio open|gio launch",
               "moves, deletes or opens files through the desktop"));
    {
        Program copy = reader("gio copy", "-T|--no-target-directory -p|--progress -i|--interactive "
                                          "--preserve -b|--backup -P|--no-dereference --default-permissions");
        copy.last = Arg::dest;
        copy.readOnly = false;
        add(copy);
        Program mk = reader("gio mkdir", "-p|--parent", Arg::create);
        mk.readOnly = false;
        add(mk);
        // `gio save` writes standard input to the file it names, so its operand is written
        // although the entry comes from reader(), and readOnly has to be cleared.
        Program save = reader("gio save",
                              "-b|--backup -c|--create -a|--append -p|--private "
                              "-u|--unlink -v|--print-etag -e=|--etag=",
                              Arg::write);
        save.readOnly = false;
        add(save);
        add(reader("gio cat"));
        add(reader("gio list|gio info|gio tree|gio monitor", "-a=|--attributes= -h -l -d -n -u", Arg::list));
        add(quiet("gio *"));
        // The file leaves its place, so the operand has the role remove even though it can be
        // brought back from the trash.
        Program trash = reader("trash-put|trash|gtrash|gio-trash", "-f|--force -v|--verbose", Arg::remove);
        trash.readOnly = false;
        add(trash);
    }

    // ---- desktop applications and per-user programs ----
    add(withSubcommands("flatpak|snap", "--user --system -v|--verbose --installation="));
    add(quiet("flatpak list|flatpak info|flatpak search|flatpak remotes|flatpak remote-ls|flatpak remote-info|"
              "flatpak ps|flatpak history|flatpak documents|flatpak permissions|flatpak permission-show|"
              "snap list|snap info|snap find|snap version|snap services|snap changes|snap connections|"
              "snap interfaces|snap aliases|snap warnings|snap logs"));
    add(asking("flatpak *|snap *", "installs, removes, changes or starts desktop applications"));
    add(asking("uvx|brew|cpan|cpanm|luarocks", "fetches a package and runs or installs it for the whole user"));

    // ---- containers ----
    add(withSubcommands("docker|podman|nerdctl", "-H=|--host= --context= -c= -l=|--log-level= --config=read -D "
                                                 "--tls --tlsverify --tlscacert=list --tlscert=list --tlskey=list "
                                                 "--remote --url= --connection="));
    {
        // Values are listed even where they do not matter: in `docker run --name web nginx ls`,
        // --name must take web, so that nginx is the image and ls the command. -v and --mount open
        // a folder of the host to the container, hence the role mount. --privileged asks because
        // it lifts most of the isolation.
        const char *runOptions =
            "-v=mount|--volume=mount --mount=mount -e=|--env= --env-file=read -w=|--workdir= --name= "
            "-p=|--publish= -P|--publish-all --network=|--net= --entrypoint= -u=|--user= --rm -d|--detach "
            "-i|--interactive -t|--tty --privileged!asks --pid= --ipc= --uts= --cap-add= --cap-drop= --device= "
            "--security-opt= --cgroupns= --userns= -l=|--label= --platform= -m=|--memory= --cpus= --gpus= "
            "--tmpfs= --init --read-only -h=|--hostname= --add-host= --dns= --restart= --pull= --shm-size= "
            "--ulimit= --log-driver= --log-opt= --health-cmd= --group-add= --stop-signal= --volumes-from= "
            "--expose= --label-file=read --cidfile=write --sig-proxy= --stop-timeout= -a=|--attach= "
            "--annotation= --arch= --os= --quiet|-q --network-alias= --ip= --mac-address= --link= --runtime=";
        Program run;
        run.name = QStringLiteral("docker run|podman run|nerdctl run|docker container run|podman container run|"
                                  "docker create|podman create|docker container create|podman container create");
        run.options = opts(runOptions);
        // The image is the one operand before the command. The "create" names share the entry:
        // they take the same words and only leave the start for later.
        run.runs = 1;
        run.strict = true;
        add(run);
        Program exec;
        exec.name = QStringLiteral("docker exec|podman exec|nerdctl exec|docker container exec|podman container exec");
        exec.options = opts("-d|--detach -i|--interactive -t|--tty -e=|--env= --env-file=read -u=|--user= "
                            "-w=|--workdir= --privileged!asks --detach-keys=");
        exec.runs = 1;
        exec.strict = true;
        add(exec);
    }
    // The short and the long form do the same, as `docker rm` and `docker container rm`, but they
    // are separate names, so both have to stand here.
    add(asking("docker rm|podman rm|nerdctl rm|docker rmi|podman rmi|nerdctl rmi|docker kill|podman kill|"
               "docker container rm|podman container rm|docker image rm|podman image rm|docker volume rm|"
               "podman volume rm|docker network rm|podman network rm|docker system prune|podman system prune|"
               "docker container prune|podman container prune|docker image prune|podman image prune|"
               "docker volume prune|podman volume prune|docker network prune|podman network prune|"
               "docker builder prune|podman builder prune|docker system reset|podman system reset|"
               "docker buildx prune",
               "removes containers, images or volumes"));
    // These are subcommands and have subcommands in turn. Each therefore needs this entry and also
    // a "*" entry for what is not named.
    add(withSubcommands("docker container|podman container|docker image|podman image|docker volume|"
                        "podman volume|docker network|podman network|docker system|podman system|docker builder|"
                        "podman builder|docker buildx"));
    add(quiet("docker container *|podman container *|docker image *|podman image *|docker volume *|"
              "podman volume *|docker network *|podman network *|docker system *|podman system *|"
              "docker builder *|podman builder *|docker buildx *"));
    {
        // `docker compose` is a subcommand and docker-compose a program of its own; one entry
        // serves both because they take the same options before their subcommand.
        Program compose = withSubcommands("docker compose|podman compose|docker-compose|podman-compose",
                                          "-f=read|--file=read -p=|--project-name= --env-file=read "
                                          "--profile= --project-directory=folder");
        add(compose);
        Program down = quiet("docker compose down|podman compose down|docker-compose down|podman-compose down");
        // A plain down removes containers and networks, which up makes again. -v removes the
        // volumes with their data too, and --rmi the images, so these two ask.
        down.options = opts("-v|--volumes!asks --rmi=!asks --remove-orphans -t=|--timeout=");
        down.readOnly = false;
        add(down);
        add(quiet("docker compose *|podman compose *|docker-compose *|podman-compose *"));
        Program cp = reader("docker cp|podman cp|docker container cp|podman container cp", "-a|--archive "
                                                                                           "-L|--follow-link -q");
        cp.last = Arg::dest;
        cp.readOnly = false;
        add(cp);
        // The build context is read. With -o the result is written into a folder of the host, and
        // --iidfile writes the image's id to a file; without them the image goes to the engine's
        // own store.
        Program build = reader("docker build|podman build|docker buildx build|docker image build",
                               "-f=read|--file=read -t=|--tag= --build-arg= --target= --platform= --no-cache "
                               "--pull -q --network= --secret= --ssh= --label= --progress= -o=into|--output=into "
                               "--iidfile=write --load --push --cache-from= --cache-to=");
        build.readOnly = false;
        add(build);
        add(quiet("docker ps|podman ps|docker images|podman images|docker logs|podman logs|docker inspect|"
                  "podman inspect|docker info|podman info|docker version|podman version|docker stats|"
                  "podman stats|docker top|podman top|docker port|podman port|docker history|podman history|"
                  "docker search|podman search|docker events|podman events|docker diff|podman diff"));
        // Reached by subcommands without an entry, such as start, stop or pull. They give no
        // reason to ask, but they change things, so readOnly is cleared.
        Program other = quiet("docker *|podman *|nerdctl *");
        other.readOnly = false;
        add(other);
    }

    // ---- programs that run their arguments ----
    add(wrapper("nohup|nocorrect|noglob|builtin|unbuffer|eatmydata|fakeroot|torsocks|proxychains|proxychains4|"
                "catchsegv|busybox|chronic|dbus-update-activation-environment",
                ""));
    {
        // `command -v git` and `command -V git` look a name up and do not run it; the effect says
        // so, or git would count as the command being run.
        Program command = wrapper("command", "-p -v!nothing -V!nothing");
        add(command);
        add(wrapper("exec", "-c -l -a="));
        add(wrapper("time",
                    "-p|--portability -v|--verbose -a|--append -q|--quiet -f=|--format= -o=write|--output=write"));
        add(wrapper("timeout", "--preserve-status --foreground -v|--verbose -k=|--kill-after= -s=|--signal=", 1));
        add(wrapper("nice", "-n=|--adjustment= -#"));
        // With -p, -P or -u, ionice changes processes that already run. The words after them are
        // further ids and not a command.
        add(wrapper("ionice", "-c=|--class= -n=|--classdata= -t|--ignore -p=!nothing|--pid=!nothing "
                              "-P=!nothing|--pgid=!nothing -u=!nothing|--uid=!nothing"));
        add(wrapper("chrt",
                    "-a|--all-tasks -b|--batch -d|--deadline -f|--fifo -i|--idle -o|--other -r|--rr "
                    "-R|--reset-on-fork -e|--ext -m|--max -v|--verbose -p!nothing|--pid!nothing "
                    "-T=|--sched-runtime= -P=|--sched-period= -D=|--sched-deadline=",
                    1));
        // The one operand before the command is the CPU mask, or the list with -c. With -p a
        // process id follows instead, as in `taskset -p 1234`, and nothing is started.
        add(wrapper("taskset", "-a|--all-tasks -c|--cpu-list -p!nothing|--pid!nothing", 1));
        add(wrapper("setsid", "-c|--ctty -f|--fork -w|--wait"));
        add(wrapper("stdbuf", "-i=|--input= -o=|--output= -e=|--error="));
        add(wrapper("systemd-inhibit", "--what= --who= --why= --mode= --list!nothing"));
        add(wrapper("xvfb-run", "-a|--auto-servernum -n=|--server-num= -s=|--server-args= -f=write|--auth-file=write "
                                "-e=write|--error-file=write -p=|--xauth-protocol= -w=|--wait= -l|--listen-tcp"));
        add(wrapper("unshare", "-m|--mount -u|--uts -i|--ipc -n|--net -p|--pid -U|--user -C|--cgroup -T|--time "
                               "-f|--fork -r|--map-root-user -c|--map-current-user --mount-proc --propagation= "
                               "--setgroups= --kill-child --keep-caps -R=|--root= -w=|--wd= -S=|--setuid= "
                               "-G=|--setgid= --map-user= --map-group= --map-auto"));
        // strict can be dropped where a value is joined by "=", because it then takes up no word
        // of its own: in `firejail --net=none ls` the command is still the first word without a
        // dash.
        Program firejail = wrapper("firejail", "");
        firejail.strict = false; // every option is --name or --name=value
        add(firejail);
        Program valgrind = wrapper("valgrind", "-q -v -h --help --version");
        valgrind.strict = false; // every other option is --name=value
        add(valgrind);
        // -o writes the trace to a file. -p attaches to a process that already runs, outside this
        // command, so it asks. The many plain letters are listed because the entry is strict.
        add(wrapper("strace|ltrace", "-o=write -e= -s= -u= -E= -a= -b= -I= -O= -P=list -S= -X= -A -n -l= -L= "
                                     "-x -xx -f -ff -F -c -C -T -t -tt -ttt -r -v -y -yy -q -qq -z -Z -k -w -d -i "
                                     "-D -DD -V -h --seccomp-bpf --output=write --trace= --signal= --status= "
                                     "-p=!asks|--attach=!asks"));
        Program perf = withSubcommands("perf");
        add(perf);
        // These three start the command that follows them, so they are wrappers under the perf
        // entry, while report and the like fall to "perf *".
        add(wrapper("perf record|perf stat|perf trace", "-o=write|--output=write -e=|--event= -g -a -F= -c= -p=!asks "
                                                        "-t=!asks -q -v --call-graph= -r= -x="));
        add(quiet("perf *"));
        // -S hands over one string that env splits into a command line, so the value is judged as
        // shell text. -C changes the folder in which the command starts. A lone "-" means the same
        // as -i.
        Program env = wrapper("env", "-i|--ignore-environment -0|--null -u=|--unset= -C=folder|--chdir=folder "
                                     "-S=shell|--split-string=shell -v|--debug - --ignore-signal= "
                                     "--default-signal= --block-signal= --list-signal-handling");
        // In `env A=1 B=2 make` the words with "=" are settings for the command, which is make.
        env.assignments = true;
        add(env);
        // -e, -i and -l take a value only when it is attached, -E, -I and -L take the next word.
        // So in `xargs -i rm {}` the command is rm, and in `xargs -I {} rm {}` the first {}
        // belongs to the option.
        Program xargs = wrapper("xargs", "-0|--null -r|--no-run-if-empty -t|--verbose -p|--interactive -x|--exit "
                                         "-o|--open-tty -a=read|--arg-file=read -d=|--delimiter= -E= -I= -L= "
                                         "-n=|--max-args= -P=|--max-procs= -s=|--max-chars= --process-slot-var= "
                                         "--replace= --max-lines= --eof= -e: -i: -l:");
        // The command gets further words from standard input: `ls | xargs rm` removes files that
        // no word of the command names.
        xargs.appends = true;
        add(xargs);
        Program watch = wrapper("watch", "-b|--beep -c|--color --no-color -d|--differences -e|--errexit "
                                         "-g|--chgexit -p|--precise -t|--no-title -w|--no-wrap --no-linewrap "
                                         "-x|--exec -C -n=|--interval= -q=|--equexit= -r|--no-rerun");
        // watch joins its words with spaces and gives them to a shell, so `watch 'ls; date'` is
        // two commands and not one program with an odd name.
        watch.joined = true;
        add(watch);
        Program flock = wrapper("flock",
                                "-s|--shared -x|--exclusive|-e -u|--unlock -n|--nonblock|--nb "
                                "-o|--close -F|--no-fork --verbose -w=|--timeout= -E=|--conflict-exit-code= "
                                "-c=shell|--command=shell",
                                1);
        // The operand before the command is the lock file, which flock makes if it is missing. It
        // is a path to be judged, unlike the duration of timeout.
        flock.operands = Arg::create;
        add(flock);
        // Not a wrapper: script runs a command through -c, and its operand is the file that takes
        // the record. -t has its file attached, so in `script -t log` the word log is still the
        // operand.
        Program script;
        script.name = QStringLiteral("script");
        script.options = opts("-a|--append -e|--return -f|--flush -q|--quiet -E=|--echo= -c=shell|--command=shell "
                              "-O=write|--log-out=write -I=write|--log-in=write -B=write|--log-io=write "
                              "-T=write|--log-timing=write -t:write|--timing:write -m=|--logging-format=");
        script.operands = Arg::write;
        add(script);
        Program ssh;
        ssh.name = QStringLiteral("ssh|autossh");
        ssh.options = opts("-4 -6 -A -a -C -f -G -g -K -k -M -N -n -q -s -T -t -V -v -X -x -Y -y -b= -c= -D= "
                           "-E=write -e= -F=read -I= -i=list -J= -L= -l= -m= -O= -o= -p= -Q= -R= -S= -W= -w= -B=");
        ssh.runs = 1;
        // ssh sends the words after the host to the remote shell as one line, so they are judged
        // joined, as for watch. runs is 1 for the host.
        ssh.joined = true;
        ssh.strict = true;
        add(ssh);
        // gdb takes long options with one dash or two, so both spellings are listed. --args ends
        // gdb's own options: in `gdb --args ls -l`, the -l belongs to ls.
        add(special("gdb|gdb-multiarch|cgdb", Special::gdb,
                    "-ex=|--ex=|-eval-command=|--eval-command= -x=read|--command=read -iex= -ix=read -batch|--batch "
                    "-q|-quiet|--quiet|-silent -nx|--nx -n -nh --args!end -p=!asks|--pid=!asks -c=read|--core=read "
                    "-tui --tui -d=|--directory= -cd=folder -s=read|--symbols=read -e=script|--exec=script"));
        // --dry-run prints the commands and starts none of them. --joblog writes a single file,
        // while --results fills a folder with files that parallel names itself, hence the role
        // into.
        add(special("parallel|sem", Special::parallel,
                    "-j=|--jobs= -k|--keep-order -0|--null -q|--quote -v --verbose --dry-run!nothing "
                    "-a=read|--arg-file=read --colsep= -d=|--delimiter= -I= -n=|--max-args= -N= -X -m "
                    "--halt= --timeout= --joblog=write --results=into --tag --bar --eta --progress -u|--ungroup "
                    "--line-buffer --pipe --block= --tmpdir= -S=|--sshlogin= --env="));
    }

    // ---- shells, interpreters and the builtins of the shell itself ----
    add(special("sh|bash|zsh|dash|ksh|ksh93|mksh|ash|yash|posh|fish|csh|tcsh|rbash|rzsh|lksh|oksh|busybox-sh",
                Special::shell));
    // Names and kind are all that is given here: the code may come from a file, from an option
    // such as `python -c` or from standard input, and the options differ from one interpreter to
    // the next.
    add(special("python|python2|python3|pypy|pypy3|perl|ruby|jruby|node|nodejs|bun|php|lua|luajit|rscript|r|julia|"
                "osascript|tclsh|wish|pwsh|powershell|groovy|scala|swift|jshell|elixir|erl|deno|expect",
                Special::interpreter));
    // cd touches no file but changes where the relative paths after it lead: in `cd .. && rm
    // notes` the file lies one folder up. So it has a kind of its own.
    add(special("cd|pushd|popd|chdir", Special::cd, "-L -P -e -@ -q -s -n"));
    add(special("source|.", Special::source));
    add(special("eval", Special::eval));
    // With -l or -p, trap just lists signals or handlers. Otherwise its first operand is shell
    // text that runs later.
    add(special("trap", Special::trap, "-l!nothing -p!nothing"));
    add(special("alias", Special::alias, "-g -s -m -r -L"));
    {
        // These change the shell and not files, so readOnly is set by hand. A value set here can
        // come back in a later word, as in `export D=/tmp; rm $D/x`, so they are more than quiet.
        Program assign = special("read|mapfile|readarray|getopts|export|declare|typeset|local|readonly|unset|let|"
                                 "integer|float|setopt|unsetopt|shopt|set|vared",
                                 Special::assign);
        assign.readOnly = true;
        add(assign);
        // What these print follows from their words, and that counts when the output is handed on,
        // as in `echo ls | sh`.
        Program printer = special("echo|printf|print|type|which|whence|where|hash|basename|dirname|true|false|:|"
                                  "pwd|test-printer",
                                  Special::printer);
        printer.readOnly = true;
        add(printer);
    }
    add(quiet("exit|return|break|continue|wait|jobs|fg|bg|disown|umask|ulimit|shift|times|sleep|date|uname|id|"
              "whoami|hostname|printenv|locale|nproc|free|uptime|ps|top|htop|pgrep|pidof|lsof|ss|netstat|"
              "ping|dig|nslookup|host|man|info|help|apropos|whatis|yes|seq|expr|bc|dc|cal|tty|stty|clear|"
              "reset|tput|logname|groups|users|who|w|last|lsblk|lscpu|lsusb|lspci|dmesg|"
              "getent|getconf|arch|factor|numfmt|sync|nvidia-smi|sensors|vmstat|iostat|mpstat|pstree|"
              "ssh-add|notify-send|xrandr|fc-list|sw_vers|lsmod|resolvectl|findmnt"));
    // The network, the kernel and the accounts: what changes them asks, what shows them runs.
    {
        // The verbs do not stand at a fixed place: in `ip link set eth0 up` one comes second, in
        // `nmcli radio wifi off` third. Entries for subcommands would not fit, so ip, nmcli,
        // rfkill and bluetoothctl share a list of words.
        const QStringList changing = words("off down up delete del disconnect connect modify mod add set flush "
                                           "change chg replace append prepend reload load import edit block "
                                           "unblock toggle remove power pair trust restore exec clone migrate");
        // Both take their options as words ("ip -br a"), and their verbs shortened.
        const QStringList showing = words("show list lst get status help monitor showdump save");
        Program ip = quiet("ip");
        // -batch takes further ip commands from a file, which the command itself does not show.
        ip.options = opts("-b!asks|-batch!asks|--batch!asks -n=|-netns= -l=|-loops= -f=|-family= -rc=|-rcvbuf=");
        // ip writes whole-word options with a single dash, so they must not be split into letters:
        // `ip -br a` asks for brief output, but split it would contain -b, the batch option, which
        // asks.
        ip.longOnly = true;
        ip.asksIfWord = changing;
        ip.showWords = showing;
        add(ip);
        Program nmcli = quiet("nmcli");
        nmcli.options = opts("-f=|--fields= -g=|--get-values= -m=|--mode= -c=|--colors= -e=|--escape= -w=|--wait=");
        nmcli.longOnly = true;
        // `nmcli general hostname` shows the name and `nmcli general hostname box` sets it. These
        // two words therefore carry a "+", which the plain verbs do not need.
        nmcli.asksIfWord = changing + words("hostname+ logging+");
        nmcli.showWords = showing;
        add(nmcli);
        Program radio = quiet("rfkill|bluetoothctl");
        radio.asksIfWord = changing;
        add(radio);
        // Their settings change with a "set-" verb; showing them is the plain call.
        Program settings = quiet("hostnamectl|timedatectl|localectl");
        // Matched at the start of an operand: `timedatectl set-time` asks and `timedatectl status`
        // does not.
        settings.asksIfOperand = words("set-");
        add(settings);
        Program sysctl = quiet("sysctl");
        sysctl.options = opts("-w!asks|--write!asks -p!asks|--load!asks --system!asks -a|--all -n|--values -e");
        // The star lets the rest stand further on in the operand: `sysctl vm.swappiness=10` has
        // its "=" in the middle, and it sets the value even without -w.
        sysctl.asksIfOperand = words("*=");
        add(sysctl);
        Program mount = quiet("mount");
        // `mount -a` mounts what is listed in fstab and has no operand, so the operand test below
        // would not see it; it needs its own mark.
        mount.options = opts("-l|--show-labels -t= -o= -a!asks|--all!asks");
        mount.asksIfOperand = {QString()}; // any operand: a mount, not a listing
        add(mount);
        add(asking("umount|swapon|swapoff|modprobe|insmod|rmmod|depmod|passwd|chpasswd|chsh|chfn|usermod|"
                   "useradd|userdel|groupadd|groupdel|groupmod|gpasswd|visudo|vipw|vigr|update-alternatives|"
                   "grub-reboot|grub-set-default|grub-editenv|mokutil|sbctl|tpm2_clear|hwclock",
                   "changes the system, its accounts or its boot"));
        // A desktop user mounts, unmounts and powers off disks through udisks without a password.
        add(withSubcommands("udisksctl"));
        add(quiet("udisksctl status|udisksctl info|udisksctl dump|udisksctl monitor|udisksctl help"));
        add(asking("udisksctl *", "mounts, unmounts or powers off a disk"));
        add(withSubcommands("fwupdmgr|xdg-mime|xdg-settings"));
        add(quiet("fwupdmgr get-devices|fwupdmgr get-updates|fwupdmgr get-history|fwupdmgr get-remotes|"
                  "xdg-mime query|xdg-settings get|xdg-settings check"));
        add(asking("fwupdmgr *|xdg-mime *|xdg-settings *",
                   "changes the firmware, or which programs open files and addresses"));
    }

    // ---- reading, listing, comparing ----
    // A value option of these that is not listed is read as a flag: its value is then judged
    // as a file, which can only ask more.
    add(reader("cat|tac|nl|od|xxd|hexdump|hd|strings|base32|basenc|base64|md5sum|sha1sum|sha224sum|sha256sum|"
               "sha384sum|sha512sum|b2sum|cksum|sum|wc|fold|fmt|expand|unexpand|rev|paste|join|comm|column|bat|"
               "batcat|zcat|bzcat|xzcat|zstdcat|lzcat|zless|zmore|less|more|most|pr|tsort|look|diff|diff3|sdiff|"
               "cmp|colordiff|wdiff|file|identify|exiftool|pdftotext|pdfinfo|readelf|objdump|nm|ldd|size|locate|"
               "whereis|lesspipe|tr|shuf",
               "-w=|--width= -s=|--separator= -d=|--delimiter= -t=|--separator= -f=|--format= -j= -N= -x= -l= "
               "-o=write|--output=write -n= --label= -I= --to-file=read --from-file=read"));
    add(reader("head|tail", "-n=|--lines= -c=|--bytes= --pid= -s=|--sleep-interval="));
    add(reader("cut", "-d=|--delimiter= -f=|--fields= -b=|--bytes= -c=|--characters= --output-delimiter="));
    {
        // Shared by the three entries below. -f names a file of patterns, which is read. The value
        // of --pre is a program that rg starts for the files it searches, hence the role shell.
        const char *searchOptions =
            "-e=|--regexp= -f=read|--file=read -m=|--max-count= -A=|--after-context= -B=|--before-context= "
            "-C=|--context= --include= --exclude= --exclude-dir= --exclude-from=read --color= --colour= "
            "-g=|--glob= -t=|--type= -T=|--type-not= -d=|--directories= -D=|--devices= --label= "
            "-M=|--max-columns= -j=|--threads= --ignore-file=read --pre=shell";
        // The blank in front of "-r" below is needed. Without it the last shared token would run
        // on as "--pre=shell-r", its role would be unknown and grep would lose -r. The joined
        // QByteArray is a temporary, which is enough because opts() copies the text before
        // reader() returns.
        Program grep =
            reader("grep|egrep|fgrep|zgrep|zegrep|zfgrep|xzgrep|bzgrep",
                   (QByteArray(searchOptions) + " -r|-R|--recursive|--dereference-recursive!recursive").constData());
        // 1 for a program that goes into folders when told to, here by -r; rg and the ack group do
        // so without an option and have 2. A walk reaches files that no word names.
        grep.walks = 1;
        add(grep);
        Program rg = reader(
            "rg|ag",
            (QByteArray(searchOptions) + " --hidden!hidden|-.!hidden -u!hidden|--unrestricted!hidden").constData());
        rg.walks = 2;
        // rg and ag pass over dotfiles while they walk, so hidden files stay out of reach until
        // --hidden or -u is given. Both options carry the effect hidden for that reason.
        rg.skipsHidden = true;
        add(rg);
        Program ack = reader("ack|ack-grep|pt|ugrep", searchOptions);
        ack.walks = 2;
        add(ack);
    }
    // The file of -o is written, and it may be one of the inputs as well: `sort -o f f` replaces
    // f. --files0-from reads the names of further inputs from a file.
    add(reader("sort", "-o=write|--output=write -k=|--key= -t=|--field-separator= -T=|--temporary-directory= "
                       "-S=|--buffer-size= --parallel= --files0-from=read --batch-size= --compress-program="));
    {
        Program uniq = reader("uniq", "-f=|--skip-fields= -s=|--skip-chars= -w=|--check-chars=");
        // The second operand of uniq is its output: `uniq a b` reads a and overwrites b.
        uniq.last = Arg::write;
        add(uniq);
        add(reader("jq|yq|gojq", "--arg= --argjson= --slurpfile= --rawfile= -f=read|--from-file=read --indent= "
                                 "-L= --args --jsonargs --tab"));
        add(reader("iconv", "-f=|--from-code= -t=|--to-code= -o=write|--output=write"));
        // -a turns the writes of this call into appends, so `tee -a log` keeps what log already
        // holds.
        Program tee = reader("tee", "-a!append|--append!append -i|--ignore-interrupts -p --output-error=", Arg::write);
        tee.readOnly = false;
        // The input also goes on to standard output, so in `echo ls | tee f | sh` the shell still
        // gets the text of echo.
        tee.copiesInput = true;
        add(tee);
    }
    // The role is list and not read: ls, stat and test tell of names, sizes and whether a path
    // exists, not of what a file holds.
    add(reader("ls|dir|vdir|tree|du|df|stat|realpath|readlink|namei|lsattr|getfacl|test|[|[[|fd|fdfind|exa|eza",
               "--color= --time-style= --format= --block-size= --max-depth= --printf= -I= --hide= --ignore= "
               "--exclude=",
               Arg::list));
    {
        Program find = special("find", Special::find);
        // The tests of find are whole words: split into letters, -name would become -n, -a, -m and
        // -e.
        find.longOnly = true;
        find.readOnly = true;
        // A test with a value must be listed, or its value could be taken for a path to search.
        // The -fprint family writes the file it names, and -newer and -samefile look at one.
        find.options = opts("-H -L -P -O= -D= -name= -iname= -path= -ipath= -regex= -iregex= -type= -xtype= "
                            "-maxdepth= -mindepth= -newer=read -anewer=read -cnewer=read -size= -mtime= -atime= "
                            "-ctime= -mmin= -amin= -cmin= -perm= -user= -group= -uid= -gid= -links= -inum= "
                            "-samefile=read -printf= -fprint=write -fprint0=write -fprintf=write -fls=write "
                            "-newermt= -regextype= -context= -used= -lname= -ilname=");
        add(find);
        // The suffix of -i is attached or absent, so the word after -i stays the script. With -e
        // or -f the script comes from the option, and then the first operand is already a file;
        // this shift is beyond a fixed operand role.
        add(special("sed|gsed", Special::sed,
                    "-n|--quiet|--silent -e=|--expression= -f=read|--file=read -i:|--in-place: "
                    "-E|-r|--regexp-extended -s|--separate -z|--null-data -u|--unbuffered "
                    "-l=|--line-length= --posix --debug --sandbox -b|--binary --follow-symlinks"));
        // Without -f or -e the first operand is the program. -d, -o and -p take their file only
        // when attached, so in `awk -o '{print}' f` the word after -o is still the program.
        add(special("awk|gawk|mawk|nawk|busybox-awk", Special::awk,
                    "-F=|--field-separator= -v=|--assign= -f=read|--file=read -e=|--source= -E=read|--exec=read "
                    "-i=|--include= -l=|--load= -b -c -C -d: -D: -g -h -L: -M -n -N -o: -O -p: -P -r -s -S -t -V "
                    "--posix --traditional --lint --sandbox --characters-as-bytes"));
        add(special("kill", Special::kill));
        // Choosing by user reaches every process of that user, the desktop session among them, so
        // -u and -U ask whatever name is given with them.
        add(special("pkill|killall|skill|slay", Special::pkill,
                    "-s=|--signal= -g=|--pgroup= -G=|--group= -P=|--parent= -t=|--terminal= -u=!asks|--euid=!asks "
                    "-U=!asks|--uid=!asks --user=!asks --ns= --nslist= -o=|--older-than= -y=|--younger-than= "
                    "-n=|--session= -F=read|--pidfile=read -f|--full -x|--exact -e|--echo -i|--ignore-case "
                    "-q|--quiet -w|--wait -r|--regexp -I|--interactive -v|--verbose -c|--count"));
    }

    // ---- copying, moving, linking, removing, changing rights ----
    {
        Program cp;
        cp.name = QStringLiteral("cp|gcp");
        // -t moves the destination in front: in `cp -t out a b` both operands are sources. The
        // option therefore has the role dest itself, beside last for the usual form.
        cp.options = opts("-t=dest|--target-directory=dest -S=|--suffix= -r|-R|--recursive -a|--archive -f|--force "
                          "-i|--interactive -n|--no-clobber -u|--update -v|--verbose -p -l|--link -s|--symbolic-link "
                          "-L|--dereference -P|--no-dereference -H -b --backup= --preserve= --no-preserve= --parents "
                          "--reflink= --sparse= --attributes-only -x|--one-file-system -T|--no-target-directory -d "
                          "--remove-destination --strip-trailing-slashes");
        cp.operands = Arg::read;
        cp.last = Arg::dest;
        add(cp);
        // mv takes the same words as cp, so options and last are kept. Its sources vanish from
        // their place, so their role changes from read to remove.
        Program mv = cp;
        mv.name = QStringLiteral("mv|gmv");
        mv.operands = Arg::remove;
        add(mv);
        Program install = cp;
        install.name = QStringLiteral("install|ginstall");
        // The roles of the operands come from cp, but the options have to be replaced: here -o is
        // an owner and -g a group, each with a value, and -d makes folders.
        install.options = opts("-m=|--mode= -o=|--owner= -g=|--group= -t=dest|--target-directory=dest -S=|--suffix= "
                               "-D -c -C|--compare -s|--strip -p|--preserve-timestamps -v|--verbose -b --backup= "
                               "-T|--no-target-directory -Z --context= -d|--directory --strip-program=");
        add(install);
        Program ln = special("ln|gln", Special::ln,
                             "-s|--symbolic -f|--force -n|--no-dereference -r|--relative -v "
                             "-i|--interactive -L|--logical -P|--physical -b --backup= "
                             "-S=|--suffix= -t=dest|--target-directory=dest "
                             "-T|--no-target-directory");
        // A later write through the link changes its target, so the target has a role of its own
        // and does not count as merely read. The last operand is the place where the link is made.
        ln.operands = Arg::linkTarget;
        ln.last = Arg::dest;
        add(ln);
        Program rm;
        rm.name = QStringLiteral("rm|grm");
        // With -r a folder stands for everything in it, which the plain operand does not say.
        // --no-preserve-root lifts the guard of rm against removing the root folder, so it asks.
        rm.options = opts("-r|-R|--recursive!recursive -d|--dir -f|--force -i -I -v|--verbose --one-file-system "
                          "--preserve-root --no-preserve-root!asks --interactive=");
        rm.operands = Arg::remove;
        add(rm);
        Program rmdir;
        rmdir.name = QStringLiteral("rmdir|unlink");
        rmdir.options = opts("-p|--parents -v|--verbose --ignore-fail-on-non-empty");
        rmdir.operands = Arg::remove;
        add(rmdir);
        Program mkdir;
        mkdir.name = QStringLiteral("mkdir|mkfifo|mknod");
        mkdir.options = opts("-p|--parents -m=|--mode= -v|--verbose -Z --context=");
        mkdir.operands = Arg::create;
        add(mkdir);
        Program touch;
        touch.name = QStringLiteral("touch");
        touch.options = opts("-a -c|--no-create -m -d=|--date= -t= -r=read|--reference=read --time= "
                             "-h|--no-dereference");
        // touch makes a missing file and changes only the times of one that is there, so create
        // fits and write would say too much.
        touch.operands = Arg::create;
        add(touch);
        Program mktemp;
        mktemp.name = QStringLiteral("mktemp");
        mktemp.options = opts("-d|--directory -u|--dry-run -q|--quiet -p=|--tmpdir= -t --suffix=");
        mktemp.operands = Arg::create;
        add(mktemp);
        Program chmod;
        chmod.name = QStringLiteral("chmod");
        chmod.options = opts("-R|--recursive!recursive -c|--changes -f|--silent|--quiet -v|--verbose "
                             "--reference=read --preserve-root --no-preserve-root!asks");
        chmod.operands = Arg::modify;
        // The first operand is a mode, and one such as -w looks like an option: `chmod -w f` takes
        // the right to write away. Passing over one operand would not cover that, so this is its
        // own flag.
        chmod.modes = true;
        add(chmod);
        Program chown;
        chown.name = QStringLiteral("chown|chgrp|chcon");
        // With --reference the owner comes from another file and the owner operand is left out: in
        // `chown --reference=a b`, b is already a target. The effect mode says so; otherwise skip
        // would pass over b.
        chown.options = opts("-R|--recursive!recursive -c|--changes -f|--silent|--quiet -v|--verbose "
                             "--reference=read!mode --preserve-root --no-preserve-root!asks -h|--no-dereference "
                             "--dereference --from= -u=|--user= -r=|--role= -t=|--type= -l=|--range= -H -L -P");
        chown.operands = Arg::modify;
        chown.skip = 1; // the owner or the context
        add(chown);
        Program chattr;
        chattr.name = QStringLiteral("chattr|setfacl");
        // The setfacl options -M, -X, --set-file and --restore take their rules from a file, so it
        // is read; -m, -x and --set have the rules in the word itself.
        chattr.options = opts("-R|--recursive!recursive -V -f -v= -p= -m= -M=read -x= -X=read --set= "
                              "--set-file=read -b|--remove-all -k|--remove-default -d|--default -n|--no-mask "
                              "--mask --restore=read --test");
        chattr.operands = Arg::modify;
        chattr.modes = true;
        add(chattr);
    }

    // ---- archives and compression ----
    add(special("tar|bsdtar|gtar", Special::tar));
    {
        // The options marked nothing list, test or print an archive and unpack no file. -d names
        // just the folder: the names of the files made in it come from the archive, hence the role
        // into and the flag extracts.
        Program unzip = reader("unzip", "-d=into -o -n -q -qq -j -a -aa -b -C -L -U -V -X -K -M -P= -x "
                                        "-l!nothing -t!nothing -v!nothing -Z!nothing -p!nothing -c!nothing -f -u");
        unzip.readOnly = false;
        unzip.extracts = true;
        add(unzip);
        Program sevenZip = withSubcommands("7z|7za|7zr|unrar|rar");
        add(sevenZip);
        // The folder is joined to -o, as in `7z x a.7z -oout`. The colon in "-o:into" says that it
        // is never the next word, so a word after a bare -o would stay an operand.
        Program extract = reader("7z x|7z e|7za x|7za e|7zr x|7zr e|unrar x|unrar e", "-o:into -y -p: -r -aoa -aos "
                                                                                      "-aou -aot -bd -bb: -t:");
        extract.readOnly = false;
        extract.extracts = true;
        add(extract);
        Program other = reader("7z *|7za *|7zr *|unrar *|rar *");
        other.readOnly = false;
        add(other);
        // -m deletes the files once they are packed, and -d and -FS drop entries from an archive
        // that exists, so these ask while plain packing does not.
        Program zip = reader(
            "zip", "-r!recursive|--recurse-paths!recursive -m!asks|--move!asks -d!asks|--delete!asks -q -v -j -y -u "
                   "-f -F -FS!asks -T -0 -1 -2 -3 -4 -5 -6 -7 -8 -9 -x= -i= -P= -e -b= -t= -tt= "
                   "-n= -O=write|--output-file=write");
        zip.readOnly = false;
        zip.skip = 0;
        add(zip);
        // `gzip f` puts f.gz in the place of f, so the operand counts as modified and not as read.
        // zstd keeps its source unless --rm is given, and that option asks.
        Program gzip = reader("gzip|gunzip|bzip2|bunzip2|xz|unxz|lzma|unlzma|zstd|unzstd|lz4|unlz4|compress|"
                              "uncompress|pigz|pbzip2|brotli|lzip",
                              "-r|--recursive!recursive -c|--stdout -d|--decompress -k|--keep -f|--force -q -v -t "
                              "-l -n -N -S=|--suffix= -1 -2 -3 -4 -5 -6 -7 -8 -9 -T= -o=write --rm!asks -p=",
                              Arg::modify);
        gzip.readOnly = false;
        add(gzip);
    }

    // ---- copying between machines, downloads ----
    {
        // rsync starts the value of -e as a command for the connection, so it is shell text. The
        // --delete options and --remove-source-files ask because they remove files that no word of
        // the command names.
        Program rsync = reader("rsync", "-e=shell|--rsh=shell --rsync-path= --exclude= --include= "
                                        "--exclude-from=read --include-from=read --files-from=read -f=|--filter= "
                                        "--del!asks --delete!asks --delete-before!asks --delete-during!asks "
                                        "--delete-delay!asks --delete-after!asks --delete-excluded!asks "
                                        "--delete-missing-args!asks --remove-source-files!asks --backup-dir= "
                                        "--suffix= --chmod= --chown= --temp-dir= -T= --partial-dir= "
                                        "--log-file=write --password-file=read --compare-dest= --copy-dest= "
                                        "--link-dest= --max-size= --min-size= --timeout= --bwlimit= --port= "
                                        "--info= --debug= -M= --out-format= -B= --block-size= --modify-window= "
                                        "-a -v -z -r -n --dry-run -u -P -h -l -p -t -g -o -D -H -A -X -c -q "
                                        "--progress --stats --partial");
        rsync.last = Arg::dest;
        rsync.readOnly = false;
        add(rsync);
        // Operands are read and the last is the destination. -r is marked because a folder then
        // stands for everything in it.
        Program scp =
            reader("scp", "-i=list -F=read -P= -o= -l= -S= -c= -J= -3 -4 -6 -A -B -C -O -p -q -R -r!recursive -T "
                          "-v -D=");
        scp.last = Arg::dest;
        scp.readOnly = false;
        add(scp);
        // With -O the file name comes from the address, and with -J from the server, so no word
        // shows which file is written: the effect unnamed. The role upload is for values that may
        // be text or, after "@", a file to send: `curl -d @notes.txt URL` sends notes.txt.
        // --data-raw and --form-string take "@" literally and need no role. --cert and --key are
        // used for the connection and not sent as data, hence list.
        add(readOnly(
            special("curl", Special::download,
                    "-o=write|--output=write -O!unnamed|--remote-name!unnamed --remote-name-all!unnamed "
                    "-J!unnamed|--remote-header-name!unnamed --output-dir=into -D=write|--dump-header=write "
                    "-c=write|--cookie-jar=write --trace=write --trace-ascii=write --stderr=write --libcurl=write "
                    "-K=read|--config=read -d=upload|--data=upload --data-ascii=upload --data-binary=upload "
                    "--data-urlencode=upload --json=upload -F=upload|--form=upload --data-raw= --form-string= "
                    "-T=read|--upload-file=read -b=|--cookie= -H=upload|--header=upload -u=|--user= "
                    "-X=|--request= -A=|--user-agent= -e=|--referer= -x=|--proxy= -m=|--max-time= "
                    "--connect-timeout= -w=|--write-out= -r=|--range= -E=list|--cert=list --key=list "
                    "--cacert=list --capath=list -U=|--proxy-user= -Y= -y= -z= -P= -Q= -t= -C= --url= --retry= "
                    "--retry-delay= --retry-max-time= --limit-rate= --max-filesize= --resolve= --connect-to= "
                    "--interface= --unix-socket=list --abstract-unix-socket= --oauth2-bearer= --variable= "
                    "--expand-url= --expand-data=upload -s -S -L -f -k -v -i -I -G -N -g -# -q -Z")));
        // -e runs a line as if it stood in wgetrc, which can set other options, so it asks. With
        // -r, -m and -p the file names come from the links that are found. -a adds to its log
        // where -o starts it anew.
        add(readOnly(
            special("wget|wget2", Special::download,
                    "-O=write|--output-document=write -o=write|--output-file=write -a=append|--append-output=append "
                    "-P=into|--directory-prefix=into -i=read|--input-file=read --post-file=read --body-file=read "
                    "--load-cookies=read --save-cookies=write -U=|--user-agent= -t=|--tries= -T=|--timeout= "
                    "-w=|--wait= --header= --user= --password= -e=!asks|--execute=!asks -B=|--base= --method= "
                    "--body-data= --post-data= -l=|--level= -A=|--accept= -R=|--reject= -D=|--domains= "
                    "--limit-rate= --ca-certificate=list --certificate=list --private-key=list "
                    "-r!unnamed|--recursive!unnamed -m!unnamed|--mirror!unnamed -p!unnamed|--page-requisites!unnamed "
                    "-q -c -N -nd -np -k -nv -S -x -nH --no-check-certificate --content-disposition!unnamed")));
        add(reader("aria2c|axel|lwp-download|http|https|xh|httpie",
                   "-o=write -d=into --dir=into -i=read "
                   "--input-file=read",
                   Arg::none));
        // -c sets a configuration value for this one call, and some values are commands, such as
        // core.pager; so the role is setting and not an idle value. -C changes the folder for what
        // follows, and --exec-path the place from which git takes its own programs.
        Program git = withSubcommands("git", "-C=folder -c=setting --config-env=setting --exec-path=!asks "
                                             "--git-dir= --work-tree= --namespace= --super-prefix= -p|--paginate "
                                             "-P|--no-pager --bare --no-replace-objects --literal-pathspecs "
                                             "--no-optional-locks --html-path --man-path --info-path --version "
                                             "--help --list-cmds=");
        add(git);
        Program clean = quiet("git clean");
        clean.options = opts("-n|--dry-run -f|--force -d -x -X -q|--quiet -e=|--exclude= -i|--interactive");
        // -n shows what would be deleted and deletes nothing. As the entry asks by default, -f, -d
        // and -x need no marks.
        clean.asksUnless = words("-n --dry-run");
        clean.asks = QStringLiteral("git clean deletes untracked files");
        add(clean);
        Program reset = quiet("git reset");
        // --hard, --merge and --keep change files in the work tree. --soft and --mixed move the
        // branch or the index and leave those files as they are.
        reset.options = opts("--hard!asks --merge!asks --keep!asks --soft --mixed -q|--quiet -p|--patch");
        reset.readOnly = false;
        add(reset);
        Program checkout = quiet("git checkout|git switch");
        // The mark on "--" itself is for `git checkout -- f`, which replaces f and loses its
        // changes. opts() finds the "!" at position 2 and keeps "--" as the name. -b and -c take
        // the name of a new branch, so that it is no operand.
        checkout.options = opts("-f!asks|--force!asks --discard-changes!asks -b= -B= -c= -C= --orphan= "
                                "-t|--track --no-track -q|--quiet -m|--merge --detach -p|--patch --ours --theirs "
                                "--!asks");
        checkout.readOnly = false;
        add(checkout);
        Program restore = quiet("git restore");
        restore.options = opts("-S|--staged -W!asks|--worktree!asks -s=|--source= -p|--patch -q --ours --theirs "
                               "--ignore-unmerged --overlay --no-overlay");
        // With -S alone restore changes the index and not the files, so it need not ask. `git
        // restore -S -W f` changes both, and there the mark on -W still asks.
        restore.asksUnless = words("-S --staged");
        restore.asks = QStringLiteral("git restore discards changes");
        add(restore);
        add(asking("git stash drop|git stash clear|git filter-branch|git filter-repo|git credential|"
                   "git credential-store|git credential-cache",
                   "git drops work, rewrites history or shows credentials"));
        add(withSubcommands("git stash"));
        Program stashOther = quiet("git stash *");
        // push, pop and apply change the work tree but keep what was stashed reachable or put it
        // back, so they do not ask; drop and clear have an asking entry of their own.
        stashOther.readOnly = false;
        add(stashOther);
        Program push = quiet("git push");
        // The same act can be an option or part of an operand: `git push -f origin main` is met by
        // a mark here, `git push origin +main` and `git push origin :old` by the operand test
        // below.
        push.options = opts("-f!asks|--force!asks --force-with-lease!asks --force-if-includes!asks --mirror!asks "
                            "-d!asks|--delete!asks --prune!asks -u|--set-upstream -q -v --tags --all --dry-run "
                            "-o=|--push-option= --repo= --recurse-submodules= --no-verify");
        push.asksIfOperand = words("+ :"); // a forced update, a deletion
        add(push);
        Program branch = quiet("git branch");
        // Case matters: -d refuses a branch that is not merged and -m a name in use, while -D, -M
        // and -C go ahead regardless. So the capitals ask.
        branch.options = opts("-D!asks -f!asks|--force!asks -d|--delete -m|--move -M!asks -c|--copy -C!asks "
                              "-a|--all -r|--remotes -v -vv --list -u= --set-upstream-to= --contains= --merged= "
                              "--no-merged= --sort= --format= --show-current --color= -q");
        branch.readOnly = false;
        add(branch);
        // `git config core.editor` shows a value and `git config core.editor vi` sets it. The
        // number of operands tells them apart, not an option, so this is a kind of its own.
        add(special("git config", Special::gitConfig,
                    "--global --system --local --worktree -f=|--file= "
                    "--blob= --get --get-all --get-regexp --get-urlmatch "
                    "-l|--list --add --unset --unset-all --replace-all "
                    "-e|--edit --rename-section --remove-section --type= "
                    "--bool --int --path -z --name-only --show-origin "
                    "--show-scope --default= --includes --no-includes"));
        Program bisect = withSubcommands("git bisect");
        add(bisect);
        // Git runs the words after `git bisect run` at each step, so they are judged as a command.
        // The three words of the name form one key in the index.
        add(wrapper("git bisect run", ""));
        add(quiet("git bisect *"));
        Program submodule = withSubcommands("git submodule", "-q|--quiet --cached");
        add(submodule);
        // The command goes to a shell in each submodule, so its words are joined, as for watch.
        Program foreach = wrapper("git submodule foreach", "--recursive -q");
        foreach
            .joined = true;
        add(foreach);
        Program fetchSub = quiet("git submodule update|git submodule add|git submodule sync");
        fetchSub.readOnly = false;
        fetchSub.fetches = true;
        fetchSub.options = opts("--init --recursive --remote -f --force --depth= --reference= -b=");
        add(fetchSub);
        add(quiet("git submodule *"));
        Program rebase = quiet("git rebase");
        // The value of -x is a command that runs after each commit that is applied again, hence
        // the role shell.
        rebase.options = opts("-x=shell|--exec=shell -i|--interactive --onto= --continue --abort --skip -q "
                              "--autosquash --autostash -s=|--strategy= -X=|--strategy-option= --root");
        rebase.readOnly = false;
        add(rebase);
        Program archive = quiet("git archive");
        archive.options = opts("-o=write|--output=write --format= --prefix= --remote= -l|--list -v");
        archive.readOnly = false;
        add(archive);
        add(quiet("git status|git log|git diff|git show|git blame|git grep|git shortlog|git describe|"
                  "git rev-parse|git rev-list|git ls-files|git ls-tree|git ls-remote|git cat-file|git reflog|"
                  "git whatchanged|git name-rev|git for-each-ref|git show-ref|git help|git version|"
                  "git count-objects|git check-ignore|git var|git cherry|git range-diff|git merge-base|"
                  "git verify-commit|git verify-tag"));
        Program fetching = quiet("git clone");
        fetching.options = opts("--depth= -b=|--branch= --recursive --recurse-submodules --single-branch -q "
                                "--bare --mirror -o=|--origin= --reference= --separate-git-dir= -c=setting "
                                "--config=setting -u=|--upload-pack= --template= --filter= --rebase --ff-only "
                                "--no-rebase -j=|--jobs=");
        fetching.operands = Arg::none;
        // The address is no path, so operands have no role. The last operand may name the folder
        // to make, as in `git clone URL dir`.
        fetching.last = Arg::intoFolder;
        fetching.fetches = true;
        fetching.readOnly = false;
        add(fetching);
        Program pull = fetching;
        pull.name = QStringLiteral("git pull");
        // `git pull origin main` ends with a branch and not with a folder, so the role taken over
        // from clone has to go. The options and fetches are kept.
        pull.last = Arg::none;
        add(pull);
        Program gitOther = quiet("git *");
        gitOther.readOnly = false;
        add(gitOther);
        Program svn = withSubcommands("svn|hg");
        add(svn);
        Program svnFetch = quiet("svn checkout|svn co|svn update|svn up|svn export|hg clone|hg pull|hg update|"
                                 "hg up");
        svnFetch.readOnly = false;
        svnFetch.fetches = true;
        add(svnFetch);
        Program svnOther = quiet("svn *|hg *");
        svnOther.readOnly = false;
        add(svnOther);
        Program gh = withSubcommands("gh|glab");
        add(gh);
        add(withSubcommands("gh auth|glab auth"));
        add(asking("gh auth token|glab auth token", "shows a login token"));
        Program authStatus = quiet("gh auth status|glab auth status");
        // The state of the login may be shown, but -t prints the token with it, so this option
        // asks just as "gh auth token" does.
        authStatus.options = opts("-t!asks|--show-token!asks -h=|--hostname=");
        add(authStatus);
        Program authOther = quiet("gh auth *|glab auth *");
        authOther.readOnly = false;
        add(authOther);
        Program ghOther = quiet("gh *|glab *");
        ghOther.readOnly = false;
        add(ghOther);
    }

    // ---- keys ----
    {
        // Decrypting and signing use the private key, and exporting it prints it, so these ask, as
        // does deleting keys. Verifying, listing and encrypting for a recipient do without it.
        Program gpg = reader("gpg|gpg2",
                             "--export-secret-keys!asks --export-secret-subkeys!asks "
                             "--export-secret-key!asks --delete-secret-keys!asks "
                             "--delete-secret-and-public-keys!asks --delete-keys!asks "
                             "--delete-key!asks -o=write|--output=write --homedir=folder "
                             "-r=|--recipient= -u=|--local-user= --default-key= -a|--armor "
                             "--batch --yes -q -v --passphrase= --passphrase-file=read "
                             "--keyserver= --recv-keys --send-keys --import --export "
                             "--list-keys --list-secret-keys -k -K --verify -d!asks|--decrypt!asks "
                             "-e|--encrypt -s!asks|--sign!asks -c|--symmetric --clearsign!asks "
                             "--detach-sign!asks -b!asks --card-edit!asks --edit-key!asks "
                             "--fingerprint --trust-model= --pinentry-mode=",
                             Arg::read);
        gpg.readOnly = false;
        add(gpg);
        Program keygen = reader("ssh-keygen",
                                "-f=read -y -l -E= -t= -b= -C= -N= -P= -q -R= -H -F= -r= -i -e "
                                "-m= -a= -O= -Y= -n= -s=read -I= -V= -z= -D= -K -L -p",
                                Arg::read);
        keygen.readOnly = false;
        add(keygen);
        Program openssl = reader("openssl",
                                 "-in=read -out=write -inkey=read -key=read -signkey=read -CAfile=read "
                                 "-CApath=list -cert=read -certfile=read -passin= -passout= -config=read "
                                 "-noout -text -pubout -outform= -inform= -subj= -days= -nodes -new "
                                 "-x509 -req -verify=read -signature=read -sha256 -d -a -A -e -base64 "
                                 "-connect= -servername= -showcerts",
                                 Arg::none);
        // openssl options are whole words after one dash: split into letters, -in would be -i and
        // -n, and the file after it would not be seen as its value.
        openssl.longOnly = true;
        openssl.readOnly = false;
        add(openssl);
        Program sqlite = reader("sqlite3|sqlite",
                                "-init=read -cmd= -batch -bail -csv -json -header -noheader "
                                "-separator= -line -list -column -readonly",
                                Arg::none);
        sqlite.longOnly = true;
        sqlite.readOnly = false;
        // Replaces the Arg::none given above. In `sqlite3 data.db 'select 1'` the first operand is
        // a file and the last one must not be taken for a path. readOnly is off because SQL can
        // write.
        sqlite.operands = Arg::read;
        sqlite.last = Arg::none; // the SQL
        add(sqlite);
    }

    // ---- builds and packages ----
    {
        // The file of -f has recipes that run, so it is a script and not just read. -C changes the
        // folder in which the build files are looked for. --eval carries makefile text in a word,
        // so it asks.
        Program make = special("make|gmake|bmake", Special::build,
                               "-C=folder|--directory=folder -f=script|--file=script|--makefile=script -j=|--jobs= "
                               "-l=|--load-average= -o=|--old-file= -W=|--what-if= -I=|--include-dir= -e -k -s -n "
                               "-B -i -q -t -r -R -S -w --no-print-directory --trace -O=|--output-sync= "
                               "--eval=!asks -E=!asks -p -d --debug=");
        // The names GNU make tries, in its order, when no -f is given. What will run stands in
        // these files and not in the command.
        make.buildFiles = words("GNUmakefile makefile Makefile");
        make.installs = true;
        add(make);
        Program ninja = special("ninja|samu", Special::build,
                                "-C=folder -f=script -j= -k= -l= -d= -t= -w= -n -v "
                                "--verbose --quiet");
        ninja.buildFiles = words("build.ninja");
        ninja.installs = true;
        add(ninja);
        // -P and -C run a file of CMake code, hence script. -E is a set of small commands,
        // removing and copying among them, and --install puts files in their final place, so both
        // ask.
        Program cmake = special("cmake", Special::build,
                                "-S=folder -B= -D= -U= -G= -T= -A= -C=script -P=script -E!asks --build= "
                                "--install=!asks --preset= --fresh --target= -j= --parallel= --config= "
                                "--toolchain= --install-prefix= --log-level= -W= -Wno-dev --trace "
                                "--graphviz=write --system-information=write --open!asks");
        cmake.buildFiles = words("CMakeLists.txt");
        cmake.installs = true;
        add(cmake);
        // -g installs for more than the current project, hence the effect global. The value of -c
        // is a line that runs in a shell.
        add(special("npm|npx|pnpm|pnpx|yarn|yarnpkg|bunx", Special::npm,
                    "-g!global|--global!global --location= --prefix=folder -C=folder|--dir=folder "
                    "-w=|--workspace= -D|--save-dev -S|--save -E|--save-exact -O|--save-optional --no-save "
                    "--omit= --include= --production --ignore-scripts --silent -s -q --quiet -y|--yes "
                    "--registry= --cache= --userconfig=read --if-present --force --legacy-peer-deps "
                    "-p=|--package= -c=shell|--call=shell --filter= -r|--recursive --frozen-lockfile "
                    "--offline --prefer-offline --no-audit --no-fund --json -l|--long --depth="));
        // --user and --break-system-packages install beyond a virtual environment, so both are
        // global. -t, --prefix and --root name the folder to fill, and -e takes a folder whose own
        // build code runs.
        add(special("pip|pip2|pip3|pipx", Special::pip,
                    "--user!global --break-system-packages!global -t=into|--target=into --prefix=into "
                    "--root=into -r=read|--requirement=read -c=read|--constraint=read -e=folder|--editable=folder "
                    "-i=|--index-url= --extra-index-url= -f=|--find-links= -U|--upgrade --upgrade-strategy= "
                    "--force-reinstall -I|--ignore-installed --no-deps --pre -q|--quiet -v|--verbose "
                    "--no-cache-dir --cache-dir= --dry-run --report=write --no-build-isolation --no-input "
                    "--disable-pip-version-check --timeout= --proxy= --trusted-host= -y|--yes "
                    "--only-binary= --no-binary= --python= --require-virtualenv -d=into|--dest=into "
                    "-o=write|--output=write"));
        // What -o names has the role output, apart from the write of other programs. -MF writes a
        // file of dependencies, and -include reads one beyond the operands.
        Program compiler = reader("gcc|g++|cc|c++|clang|clang++|gfortran|tcc|rustc|ld|as|nasm|javac|kotlinc",
                                  "-o=output -c -S -E -g -O -O0 -O1 -O2 -O3 -Os -Wall -Wextra -Werror -I= -L= -l= "
                                  "-D= -U= -std= -x= -include=read -isystem= -MF=write -MT= -MQ= -MD -MMD -M -MM "
                                  "-shared -static -fPIC -pthread -d=into --out-dir=into --emit= --edition= "
                                  "--crate-type= --crate-name= -C= --target=");
        compiler.readOnly = false;
        add(compiler);
        Program go = withSubcommands("go");
        add(go);
        Program goBuild = reader("go build",
                                 "-o=output -v -x -race -trimpath -tags= -ldflags= "
                                 "-gcflags= -mod= -buildmode=",
                                 Arg::none);
        goBuild.readOnly = false;
        add(goBuild);
        // The operands are the code that is compiled and run at once, so they are scripts and not
        // files to read. -exec names a program that starts the result.
        Program goRun = reader("go run", "-v -x -race -tags= -ldflags= -mod= -exec=shell", Arg::script);
        goRun.readOnly = false;
        goRun.asksIfOperand = words("*@"); // a module of the network, at a version: fetched and run
        add(goRun);
        // Takes over the options of go build under a new name. add() holds a copy of the first, so
        // the table's "go build" keeps its name and does not get the operand test set next.
        goBuild.name = QStringLiteral("go install");
        goBuild.asksIfOperand = words("*@");
        add(goBuild);
        Program goTest = quiet("go test|go generate|go vet");
        goTest.readOnly = false;
        // go test and go generate run what the .go files say, which the command does not show, so
        // those files are named here.
        goTest.buildFiles = words("*.go");
        add(goTest);
        Program goOther = quiet("go *");
        goOther.readOnly = false;
        add(goOther);
        // "uv tool" and "dotnet tool" stand beside uv and dotnet because they have subcommands of
        // their own.
        add(withSubcommands("cargo|gem|uv|uv tool|dotnet|dotnet tool|stack|cabal"));
        add(asking("cargo install|gem install|gem update|uv tool *|dotnet tool install|dotnet tool update|"
                   "stack install|cabal install",
                   "fetches a package and runs or installs it for the whole user"));
        // These names keep the listings out of the "*" entries: "uv tool *" asks, and "dotnet tool
        // *" below is not read-only.
        add(quiet("uv tool list|uv tool dir|dotnet tool list"));
        // A build of Rust code runs its build scripts and macros; tests and runs run the rest.
        Program cargoBuild = quiet("cargo build|cargo b|cargo test|cargo t|cargo run|cargo r|cargo bench|"
                                   "cargo check|cargo c|cargo clippy|cargo doc");
        cargoBuild.readOnly = false;
        cargoBuild.buildFiles = words("build.rs Cargo.toml *.rs");
        add(cargoBuild);
        Program cargoOther = quiet("cargo *|gem *|uv *|dotnet *|dotnet tool *|stack *|cabal *");
        cargoOther.readOnly = false;
        add(cargoOther);
        // -c, --cmd, -S and -s feed commands to the editor, and ":!" in one of them starts a
        // shell, so they ask. -w and -W record the typed keys in a file.
        Program vim = special("vim|vi|nvim|view|vimdiff|gvim|rvim|rview|evim|gview|vimx|nvi", Special::editor,
                              "-c=!asks --cmd=!asks -S=!asks -s=!asks -u=!asks -U=!asks -e!asks -E!asks "
                              "-w=write -W=write --startuptime=write -i= -T= -t= -q= -V= -r -R -M -m -n -N -b -l "
                              "-d -p -o -O -A -H -F -y -Z -X -x --clean --noplugin --headless --not-a-term "
                              "--ttyfail --remote!asks --remote-send!asks --remote-expr!asks --servername=");
        vim.readOnly = false;
        add(vim);
        // Options that load or evaluate Lisp ask, since Lisp can start programs and write files.
        // -L only adds a folder to the search path and stays plain.
        Program emacs = special("emacs|emacs-nox|emacs-gtk|xemacs", Special::editor,
                                "--eval=!asks -eval=!asks --execute=!asks -l=!asks --load=!asks -f=!asks "
                                "--funcall=!asks --script=!asks -x=!asks -u=!asks --user=!asks --daemon!asks "
                                "--bg-daemon!asks --fg-daemon!asks -L=|--directory= --batch -batch -nw -q -Q "
                                "--no-init-file --no-site-file --no-splash --chdir=");
        emacs.readOnly = false;
        add(emacs);
        // Line editors read their commands from standard input, "!" and "w" among them.
        add(asking("ed|ex|red", "an editor runs the commands it reads"));
        // The files to change are named inside the patch, and -p and -d shift where these names
        // lead, so options and operands alone do not tell. -o and -r name files for the result and
        // for rejected hunks.
        add(special("patch|gpatch", Special::patch,
                    "-p=|--strip= -d=folder|--directory=folder -i=read|--input=read -o=write|--output=write "
                    "-R|--reverse -N|--forward -f|--force -s|--silent|--quiet -b|--backup -E|--remove-empty-files "
                    "-u|--unified -c|--context -n|--normal -l|--ignore-whitespace -F=|--fuzz= -t|--batch "
                    "--dry-run -r=write|--reject-file=write -z=|--suffix= -B=|--prefix= -V=|--version-control= "
                    "--binary --posix --merge= --no-backup-if-mismatch -T|--set-time -Z|--set-utc "
                    "--follow-symlinks --read-only="));
        // The same kind as patch with other options: --directory is a prefix for the names in the
        // patch, not a folder to change to, so it has no role here.
        add(special("git apply", Special::patch,
                    "-p= --directory= --unsafe-paths -R|--reverse --cached --index --check --stat --numstat "
                    "--summary -3|--3way --reject -v|--verbose -q|--quiet --whitespace= --ignore-whitespace "
                    "--ignore-space-change -C= --recount --allow-empty --exclude= --include= -z --no-add "
                    "--apply --intent-to-add -N"));
        // Test and task runners: the code they run lies in files of their folder. A "*" name is
        // looked for at any depth.
        auto runner = [&add](const char *names, const char *files) {
            // readOnly is cleared after quiet(), because the code in the build files may write
            // whatever the command says.
            Program p = quiet(names);
            p.readOnly = false;
            p.buildFiles = words(files);
            add(p);
        };
        // pytest loads conftest.py by itself, and the ini and toml files can add options and
        // plugins, so they decide what runs as much as the tests do.
        runner("pytest|py.test", "conftest.py test_*.py *_test.py pytest.ini tox.ini setup.cfg pyproject.toml");
        runner("tox", "tox.ini setup.cfg pyproject.toml setup.py");
        runner("nox", "noxfile.py");
        runner("meson", "meson.build meson_options.txt meson.options *.build");
        runner("mvn", "pom.xml");
        runner("gradle", "build.gradle build.gradle.kts settings.gradle settings.gradle.kts");
        runner("bazel|bazelisk", "WORKSPACE WORKSPACE.bazel MODULE.bazel *.bzl BUILD BUILD.bazel");
        runner("poetry|pdm|hatch", "pyproject.toml");
        runner("rake", "Rakefile rakefile Rakefile.rb");
        runner("bundle", "Gemfile");
        runner("just", "justfile Justfile .justfile");
        runner("task|go-task", "Taskfile.yml Taskfile.yaml taskfile.yml taskfile.yaml");
        runner("direnv", ".envrc .env");
        runner("invoke|inv", "tasks.py");
        runner("scons", "SConstruct SConscript");
        runner("composer", "composer.json");
        runner("ctest", "CTestTestfile.cmake");
        // Formatters, converters and similar tools without option lists or build files. They give
        // no reason to ask, but many write files, so the entry is not read-only.
        Program cargo = quiet("rustup|ant|mix|rebar3|sbt|lein|"
                              "conda|mamba|cpack|"
                              "swift-build|zig|nim|dune|opam|flutter|dart|tsc|eslint|prettier|black|ruff|"
                              "mypy|flake8|pylint|isort|clang-format|clang-tidy|cppcheck|shellcheck|"
                              "autoreconf|autoconf|automake|libtool|pkg-config|qmake|qmake6|moc|uic|rcc|lupdate|"
                              "lrelease|doxygen|sphinx-build|mkdocs|hugo|jekyll|pandoc|latexmk|pdflatex|"
                              "xelatex|lualatex|bibtex|biber|inkscape|convert|magick|ffmpeg|ffprobe|sox|"
                              "gzexe|split|csplit|ar|strip|objcopy|ranlib|tesseract|pdftoppm|"
                              "code|nano|micro");
        cargo.readOnly = false;
        add(cargo);
    }
    return t;
}

// byName holds positions and not pointers, so list and map can be handed over together, as when
// the builder returns them, and still fit.
struct Index {
    QList<Program> table;
    QHash<QString, qsizetype> byName;
};

const Index &index()
{
    // Runs once, at the first call, and other threads wait for it as the language demands of local
    // statics. The result is const, so later lookups need no lock.
    static const Index idx = [] {
        Index i;
        i.table = build();
        for (qsizetype n = 0; n < i.table.size(); ++n) {
            // One entry gets a key for each name: "rm|grm" gives two keys with the same position.
            // Spaces are kept, so "git stash drop" is one key.
            const QStringList names = i.table[n].name.split(QLatin1Char('|'));
            for (const QString &name : names) {
                // Asked before the insert, which replaces the earlier position; after it nothing
                // would show that an entry had lost this name.
                if (i.byName.contains(name))
                    problems().append(QStringLiteral("twice: ") + name);
                i.byName.insert(name, n);
            }
        }
        return i;
    }();
    return idx;
}

} // namespace

// For going through the whole table. The names in its entries are still joined by "|", so a single
// name is looked up with find().
const QList<Program> &programs()
{
    return index().table;
}

// Building fills the list, so the table is built first; asked earlier, the list would be empty. An
// empty result means that the option marks were understood and no name stands twice. The caller
// gets its own copy.
QStringList tableProblems()
{
    (void)index();
    return problems();
}

// Looks up the whole name, with its case and single spaces: "git status" is a key, "/usr/bin/git"
// is not, so the caller has to bring the name into this form. Null means that the table does not
// know the program, not that it is harmless.
const Program *find(const QString &name)
{
    const Index &i = index();
    const auto it = i.byName.constFind(name);
    // The pointer leads into the static table, so the caller must not delete it. As i is const,
    // the list is not detached here, which could move the entries that earlier pointers lead to.
    return it == i.byName.constEnd() ? nullptr : &i.table[*it];
}

// Compares whole spellings: --lines is found, --lines=5 and -n5 are not, so joined values and
// bundled letters must be taken apart first. The pointer is valid as long as program is.
const Option *option(const Program &program, const QString &spelling)
{
    for (const Option &o : program.options) {
        // The first option with this spelling is returned, so a spelling should stand in one token
        // per entry. index() looks for repeated program names, not for repeated options.
        if (o.names.contains(spelling))
            return &o;
    }
    return nullptr;
}

} // namespace CommandTable
