/* The browser console of disk quotas. Everything goes through the
 * administrator's own Cockpit session: zentravctl run by the bridge, so the
 * service sees a local, audited client and Cockpit's administrative access
 * switch decides who may change anything. No build step: plain DOM code. */
(function () {
    "use strict";

    const _ = cockpit.gettext;
    const UNIT_LETTER = { GByte: "G", MByte: "M", KByte: "K", Byte: "B" };
    const UNIT_BYTES = { G: 1073741824, M: 1048576, K: 1024, B: 1 };
    const MAX_UNITS = 999999; // what an entry's size cell holds

    const state = {
        entries: [],
        shown: [],
        sortKey: "path",
        sortAscending: true,
        page: 0,
        admin: false,
        editing: null,
        env: {},
    };

    function $(id) { return document.getElementById(id); }

    function zentravctl() {
        const pkg = cockpit.manifests && cockpit.manifests.zentrav;
        return (pkg && pkg.config && pkg.config.zentravctl) || "/opt/zentrav/bin/zentravctl";
    }

    // Reading tries administrative access and falls back to the session's own
    // user; changes require it, so a limited session cannot change anything.
    function ctl(args, options) {
        const opts = options || {};
        const spawnOptions = { superuser: opts.change ? "require" : "try", err: "message" };
        const process = cockpit.spawn([zentravctl(), "--json"].concat(args), spawnOptions);
        if (opts.input !== undefined) process.input(opts.input);
        return process.then(function (out) {
            return out.trim() ? JSON.parse(out) : {};
        });
    }

    function problemText(ex) {
        if (!ex) return _("Unknown failure");
        if (ex.problem === "access-denied") return _("Administrative access is needed for this change.");
        if (ex.problem === "not-found") return cockpit.format(_("$0 is not installed."), zentravctl());
        return (ex.message || cockpit.message(ex)).trim().replace(/^zentravctl: /, "");
    }

    function showError(element, text) {
        element.textContent = text || "";
        element.hidden = !text;
    }

    // ---- pure decisions (sizes, sorting, filtering) ------------------------

    function sizeText(bytes, unit) {
        if (bytes === null || bytes === undefined) return "?";
        const letter = UNIT_LETTER[unit] || "B";
        const value = bytes / UNIT_BYTES[letter];
        const shown = Number.isInteger(value) ? String(value) : value.toFixed(1);
        return shown + " " + unit;
    }

    function stateOf(entry) {
        return entry.restricted ? "restricted" : entry.state;
    }

    function stateLabel(name) {
        return {
            normal: _("Normal"),
            warning: _("Warning"),
            over: _("Over"),
            restricted: _("Restricted"),
        }[name] || name;
    }

    const STATE_ORDER = { normal: 0, warning: 1, over: 2, restricted: 3 };

    function usageRatio(entry) {
        const max = entry.maximum.bytes;
        if (!max) return entry.current.bytes ? 1 : 0;
        return (entry.current.bytes || 0) / max;
    }

    function sortValue(entry, key) {
        switch (key) {
        case "user": return entry.user;
        case "alias": return entry.stored.user_alias;
        case "usage": return usageRatio(entry);
        case "state": return STATE_ORDER[stateOf(entry)];
        case "unit": return UNIT_BYTES[UNIT_LETTER[entry.unit]];
        default: return entry.path;
        }
    }

    function filterAndSort(entries, filter, key, ascending) {
        const user = filter.user.toLowerCase();
        const path = filter.path.toLowerCase();
        const shown = entries.filter(function (e) {
            if (user && e.user.toLowerCase().indexOf(user) < 0 && e.stored.user_alias.toLowerCase().indexOf(user) < 0)
                return false;
            if (path && e.path.toLowerCase().indexOf(path) < 0) return false;
            if (filter.state === "restricted") return e.restricted;
            if (filter.state) return e.state === filter.state;
            return true;
        });
        const direction = ascending ? 1 : -1;
        shown.sort(function (a, b) {
            const x = sortValue(a, key);
            const y = sortValue(b, key);
            if (x < y) return -direction;
            if (x > y) return direction;
            return a.path < b.path ? -1 : a.path > b.path ? 1 : 0;
        });
        return shown;
    }

    // The console's editor checks: whole numbers in the unit, within what a
    // cell holds, warning not above maximum. Returns field -> message.
    function editorProblems(form) {
        const problems = {};
        if (!form.path) problems.path = _("Enter a path.");
        else if (form.path[0] !== "/") problems.path = _("The path must be absolute.");
        if (!form.user) problems.user = _("Enter a user name.");
        const whole = /^[0-9]+$/;
        if (!whole.test(form.max) || Number(form.max) > MAX_UNITS)
            problems.max = cockpit.format(_("Enter a whole number from 0 to $0."), MAX_UNITS);
        if (!whole.test(form.warn) || Number(form.warn) > MAX_UNITS)
            problems.warn = cockpit.format(_("Enter a whole number from 0 to $0."), MAX_UNITS);
        else if (!problems.max && Number(form.warn) > Number(form.max))
            problems.warn = _("The warning size cannot be above the maximum.");
        return problems;
    }

    function sizeArgument(units, letter) {
        return letter === "B" ? String(units) : String(units) + letter;
    }

    // ---- overview ----------------------------------------------------------

    function loadStatus() {
        ctl(["status"]).then(function (status) {
            $("st-version").textContent = status.version;
            $("st-next-check").textContent = status.next_check || "—";
            $("st-entries").textContent = String(status.entries);
            $("st-over").textContent = String(status.over);
            $("st-warning").textContent = String(status.warning);
        }, function (ex) {
            for (const id of ["st-version", "st-next-check", "st-entries", "st-over", "st-warning"])
                $(id).textContent = "—";
            showError($("overview-error"), problemText(ex));
        });
        ctl(["log", "--code", "68", "--limit", "1"]).then(function (doc) {
            $("st-last-check").textContent = doc.log && doc.log.length ? doc.log[0].time : _("None logged");
        }, function () {
            $("st-last-check").textContent = "—";
        });
        cockpit.spawn(["systemctl", "is-active", "ZentravService.service"], { err: "ignore" })
                .then(function (out) { return out; }, function (ex, out) { return out || ""; })
                .then(function (out) {
                    const word = (out || "").trim();
                    $("st-unit").textContent = word === "active" ? _("Running") : word ? cockpit.format(_("Not running ($0)"), word) : _("Unknown");
                });
    }

    function loadEntries() {
        return ctl(["list"]).then(function (doc) {
            showError($("overview-error"), "");
            state.entries = doc.entries || [];
            render();
        }, function (ex) {
            state.entries = [];
            render();
            // The service's key is root's alone (it grants root), so a
            // limited session cannot even read the table; say why.
            showError($("overview-error"), state.admin ? problemText(ex)
                : _("Reading the quota table needs administrative access.") + "\n" + problemText(ex));
        });
    }

    function currentFilter() {
        return { user: $("filter-user").value.trim(), path: $("filter-path").value.trim(), state: $("filter-state").value };
    }

    function cell(row, text, className) {
        const td = document.createElement("td");
        if (className) td.className = className;
        if (text !== undefined) td.textContent = text;
        row.appendChild(td);
        return td;
    }

    function actionButton(label, entry, handler, className) {
        const button = document.createElement("button");
        button.type = "button";
        button.className = "zt-btn zt-small" + (className ? " " + className : "");
        button.textContent = label;
        button.setAttribute("aria-label", label + " " + entry.path);
        button.addEventListener("click", function () { handler(entry) });
        return button;
    }

    function usageCell(row, entry) {
        const td = cell(row, undefined, "zt-usage");
        const max = entry.maximum.bytes || 0;
        const percent = max ? Math.round(100 * (entry.current.bytes || 0) / max) : 0;
        const bar = document.createElement("div");
        bar.className = "zt-bar zt-" + stateOf(entry);
        bar.setAttribute("aria-hidden", "true");
        const fill = document.createElement("span");
        fill.style.width = Math.min(percent, 100) + "%";
        bar.appendChild(fill);
        if (max && entry.warning.bytes !== null) {
            const mark = document.createElement("i");
            mark.title = _("Warning size");
            mark.style.left = Math.min(100, 100 * entry.warning.bytes / max) + "%";
            bar.appendChild(mark);
        }
        const text = document.createElement("span");
        text.className = "zt-usage-text";
        text.textContent = cockpit.format(_("$0 of $1 (warning $2), $3%"),
                                          sizeText(entry.current.bytes, entry.unit), sizeText(entry.maximum.bytes, entry.unit),
                                          sizeText(entry.warning.bytes, entry.unit), percent);
        td.appendChild(bar);
        td.appendChild(text);
    }

    function stateCell(row, entry) {
        const name = stateOf(entry);
        const td = cell(row, undefined, "zt-state-cell");
        const badge = document.createElement("span");
        badge.className = "zt-badge zt-" + name;
        // A sign besides the colour: the state reads without colour too.
        const sign = { normal: "✓", warning: "!", over: "✕", restricted: "⛔" }[name] || "";
        badge.textContent = sign + " " + stateLabel(name);
        td.appendChild(badge);
    }

    function renderRows() {
        const size = Number($("page-size").value);
        const pages = Math.max(1, Math.ceil(state.shown.length / size));
        state.page = Math.min(state.page, pages - 1);
        const first = state.page * size;
        const rows = state.shown.slice(first, first + size);
        const body = document.createElement("tbody");
        for (const entry of rows) {
            const row = document.createElement("tr");
            row.dataset.path = entry.path;
            row.dataset.state = stateOf(entry);
            cell(row, entry.user);
            cell(row, entry.stored.user_alias);
            const th = document.createElement("th");
            th.scope = "row";
            th.textContent = entry.path;
            row.appendChild(th);
            usageCell(row, entry);
            stateCell(row, entry);
            cell(row, entry.unit);
            if (state.admin) {
                const td = cell(row, undefined, "zt-actions-cell");
                td.appendChild(actionButton(_("Edit"), entry, openEditor));
                if (entry.restricted) td.appendChild(actionButton(_("Release"), entry, confirmRelease));
                td.appendChild(actionButton(_("Remove"), entry, confirmRemove, "zt-danger"));
            }
            body.appendChild(row);
        }
        const table = $("entries");
        table.replaceChild(body, table.tBodies[0]);
        $("entries-summary").textContent = state.shown.length
            ? cockpit.format(_("Entries $0–$1 of $2 (page $3 of $4)"), first + 1, first + rows.length,
                             state.shown.length, state.page + 1, pages)
            : _("No entries");
        $("page-prev").disabled = state.page === 0;
        $("page-next").disabled = state.page >= pages - 1;
    }

    function render() {
        state.shown = filterAndSort(state.entries, currentFilter(), state.sortKey, state.sortAscending);
        for (const th of document.querySelectorAll("#entries thead th[aria-sort]")) {
            const key = th.querySelector("button").dataset.sort;
            th.setAttribute("aria-sort", key === state.sortKey ? (state.sortAscending ? "ascending" : "descending") : "none");
        }
        renderRows();
    }

    // ---- editing -----------------------------------------------------------

    function fieldError(name, text) {
        const input = $("ed-" + name);
        const message = $("ed-" + name + "-error");
        if (message) message.textContent = text || "";
        if (input) input.setAttribute("aria-invalid", text ? "true" : "false");
    }

    function openEditor(entry) {
        state.editing = entry || null;
        $("editor-title").textContent = entry ? _("Change entry") : _("Add entry");
        const letter = entry ? UNIT_LETTER[entry.unit] : "M";
        $("ed-path").value = entry ? entry.path : "";
        $("ed-path").readOnly = !!entry;
        $("ed-user").value = entry ? entry.user : "";
        $("ed-alias").value = entry ? entry.stored.user_alias : "";
        $("ed-mail").value = entry ? entry.stored.mail_addr : "";
        $("ed-unit").value = letter;
        $("ed-max").value = entry && entry.maximum.units !== null ? String(entry.maximum.units) : "";
        $("ed-warn").value = entry && entry.warning.units !== null ? String(entry.warning.units) : "";
        $("ed-restrict").checked = entry ? entry.stored.security_flg === "1" : false;
        $("ed-owner").checked = entry ? entry.stored.owner_flg === "1" : false;
        for (const name of ["path", "user", "max", "warn"]) fieldError(name, "");
        showError($("editor-error"), "");
        $("editor").showModal();
        (entry ? $("ed-max") : $("ed-path")).focus();
    }

    function pathExists(path) {
        return cockpit.spawn(["test", "-e", path], { superuser: "try", err: "ignore" })
                .then(function () { return true }, function () { return false });
    }

    function saveEditor(event) {
        event.preventDefault();
        const form = {
            path: $("ed-path").value.trim(),
            user: $("ed-user").value.trim(),
            alias: $("ed-alias").value,
            mail: $("ed-mail").value.trim(),
            unit: $("ed-unit").value,
            max: $("ed-max").value.trim(),
            warn: $("ed-warn").value.trim(),
        };
        const problems = editorProblems(form);
        for (const name of ["path", "user", "max", "warn"]) fieldError(name, problems[name]);
        const names = Object.keys(problems);
        if (names.length) {
            $("ed-" + names[0]).focus();
            return;
        }
        const args = [state.editing ? "set" : "add", form.path,
            "--user", form.user, "--unit", form.unit,
            "--max", sizeArgument(form.max, form.unit), "--warn", sizeArgument(form.warn, form.unit),
            "--alias", form.alias, "--mail", form.mail,
            $("ed-restrict").checked ? "--restrict" : state.editing ? "--no-restrict" : null,
            $("ed-owner").checked ? "--owner-only" : state.editing ? "--no-owner-only" : null,
        ].filter(function (a) { return a !== null });
        $("editor-save").disabled = true;
        pathExists(form.path).then(function (exists) {
            if (!exists) {
                fieldError("path", _("No such file or folder on this machine."));
                $("ed-path").focus();
                return;
            }
            return ctl(args, { change: true }).then(function () {
                $("editor").close();
                refresh();
            }, function (ex) {
                showError($("editor-error"), problemText(ex));
            });
        }).always(function () {
            $("editor-save").disabled = false;
        });
    }

    function confirmAction(title, text, verb, run) {
        $("confirm-title").textContent = title;
        $("confirm-text").textContent = text;
        $("confirm-yes").textContent = verb;
        showError($("confirm-error"), "");
        const dialog = $("confirm");
        $("confirm-yes").onclick = function () {
            $("confirm-yes").disabled = true;
            run().then(function () {
                dialog.close();
                refresh();
            }, function (ex) {
                showError($("confirm-error"), problemText(ex));
            }).always(function () {
                $("confirm-yes").disabled = false;
            });
        };
        dialog.showModal();
        $("confirm-no").focus();
    }

    function confirmRemove(entry) {
        confirmAction(_("Remove entry"),
                      cockpit.format(_("Stop watching $0 of $1? The files stay; only the limit goes."), entry.path, entry.user),
                      _("Remove"), function () { return ctl(["remove", entry.path], { change: true }) });
    }

    function confirmRelease(entry) {
        confirmAction(_("Release restriction"),
                      cockpit.format(_("Give $0 write permission on $1 back now? The next check restricts again while the entry is over its maximum."),
                                     entry.user, entry.path),
                      _("Release"), function () { return ctl(["release", entry.path], { change: true }) });
    }

    // ---- mail and schedules ------------------------------------------------

    let settingsLoaded = false;

    function loadSettings() {
        settingsLoaded = true;
        $("settings-message").textContent = "";
        $("settings").setAttribute("aria-busy", "true");
        ctl(["env", "get"]).always(function () {
            $("settings").setAttribute("aria-busy", "false");
        }).then(function (env) {
            state.env = env;
            for (const input of document.querySelectorAll("[data-env]")) input.value = env[input.dataset.env] || "";
            $("env-pop_passwd").value = "";
            $("pop-passwd-note").textContent = env.pop_passwd ? _("A password is set; type a new one to replace it.") : _("No password is set.");
        }, function (ex) {
            $("settings-message").textContent = problemText(ex);
        });
    }

    function saveSettings(event) {
        event.preventDefault();
        const changes = [];
        for (const input of document.querySelectorAll("[data-env]")) {
            if ((state.env[input.dataset.env] || "") !== input.value) changes.push(input.dataset.env + "=" + input.value);
        }
        const password = $("env-pop_passwd").value;
        const steps = [];
        if (changes.length) steps.push(function () { return ctl(["env", "set"].concat(changes), { change: true }) });
        // The password goes on standard input, never on a command line.
        if (password) steps.push(function () { return ctl(["env", "set", "pop_passwd"], { change: true, input: password + "\n" }) });
        if (!steps.length) {
            $("settings-message").textContent = _("Nothing changed.");
            return;
        }
        let chain = cockpit.resolve();
        for (const step of steps) chain = chain.then(step);
        chain.then(function () {
            loadSettings();
            $("settings-message").textContent = _("Settings saved.");
        }, function (ex) {
            $("settings-message").textContent = problemText(ex);
        });
    }

    // ---- service log -------------------------------------------------------

    function isoDay(date) {
        return date.getFullYear() + "-" + String(date.getMonth() + 1).padStart(2, "0") + "-" + String(date.getDate()).padStart(2, "0");
    }

    let logEntries = [];

    function renderLog() {
        const code = $("log-code").value;
        const shown = logEntries.filter(function (e) { return !code || String(e.code) === code });
        const body = document.createElement("tbody");
        for (const entry of shown.slice(0, 2000)) {
            const row = document.createElement("tr");
            row.dataset.code = String(entry.code);
            cell(row, entry.time, "zt-nowrap");
            cell(row, String(entry.code));
            const td = cell(row);
            const title = document.createElement("div");
            title.className = "zt-log-title";
            title.textContent = entry.title;
            td.appendChild(title);
            if (entry.detail) {
                const detail = document.createElement("pre");
                detail.textContent = entry.detail;
                td.appendChild(detail);
            }
            body.appendChild(row);
        }
        $("log").replaceChild(body, $("log").tBodies[0]);
        $("log-summary").textContent = cockpit.format(_("$0 entries, newest first"), shown.length) +
            (shown.length > 2000 ? " " + _("(the first 2000 shown)") : "");
    }

    function loadLog() {
        const since = new Date(Date.now() - (Number($("log-days").value) - 1) * 86400000);
        ctl(["log", "--since", isoDay(since)]).then(function (doc) {
            showError($("log-error"), "");
            logEntries = doc.log || [];
            const select = $("log-code");
            const chosen = select.value;
            const codes = Array.from(new Set(logEntries.map(function (e) { return e.code }))).sort(function (a, b) { return a - b });
            while (select.options.length > 1) select.remove(1);
            for (const c of codes) {
                const option = document.createElement("option");
                const sample = logEntries.find(function (e) { return e.code === c });
                option.value = String(c);
                option.textContent = c + " " + sample.title;
                select.appendChild(option);
            }
            select.value = codes.indexOf(Number(chosen)) >= 0 ? chosen : "";
            renderLog();
        }, function (ex) {
            logEntries = [];
            renderLog();
            showError($("log-error"), problemText(ex));
        });
    }

    // ---- frame -------------------------------------------------------------

    function refresh() {
        loadStatus();
        return loadEntries();
    }

    function selectTab(tab) {
        for (const other of document.querySelectorAll("[role=tab]")) {
            const selected = other === tab;
            other.setAttribute("aria-selected", selected ? "true" : "false");
            other.tabIndex = selected ? 0 : -1;
            $(other.getAttribute("aria-controls")).hidden = !selected;
        }
        // Coming back to the settings keeps what was typed there.
        if (tab.id === "tab-settings" && !settingsLoaded) loadSettings();
        if (tab.id === "tab-log") loadLog();
    }

    function setAdmin(allowed) {
        state.admin = !!allowed;
        document.body.classList.toggle("zt-limited", !state.admin);
        for (const element of document.querySelectorAll("#settings input")) element.readOnly = !state.admin;
        const note = $("access-note");
        note.hidden = state.admin;
        note.textContent = state.admin ? "" : _("Limited access: turn on administrative access to change quotas.");
        render();
    }

    function init() {
        cockpit.translate();
        document.documentElement.lang = cockpit.language;
        const tabs = Array.from(document.querySelectorAll("[role=tab]"));
        for (const tab of tabs) {
            tab.addEventListener("click", function () { selectTab(tab) });
            tab.addEventListener("keydown", function (event) {
                const at = tabs.indexOf(tab);
                let next = null;
                if (event.key === "ArrowRight") next = tabs[(at + 1) % tabs.length];
                if (event.key === "ArrowLeft") next = tabs[(at + tabs.length - 1) % tabs.length];
                if (event.key === "Home") next = tabs[0];
                if (event.key === "End") next = tabs[tabs.length - 1];
                if (next) {
                    event.preventDefault();
                    next.focus();
                    selectTab(next);
                }
            });
        }
        for (const button of document.querySelectorAll("#entries thead button")) {
            button.addEventListener("click", function () {
                const key = button.dataset.sort;
                state.sortAscending = key === state.sortKey ? !state.sortAscending : true;
                state.sortKey = key;
                render();
            });
        }
        let typing = null;
        for (const id of ["filter-user", "filter-path"]) {
            $(id).addEventListener("input", function () {
                window.clearTimeout(typing);
                typing = window.setTimeout(function () { state.page = 0; render() }, 150);
            });
        }
        $("filters").addEventListener("submit", function (event) { event.preventDefault() });
        $("filter-state").addEventListener("change", function () { state.page = 0; render() });
        $("page-size").addEventListener("change", function () { state.page = 0; renderRows() });
        $("page-prev").addEventListener("click", function () { state.page -= 1; renderRows() });
        $("page-next").addEventListener("click", function () { state.page += 1; renderRows() });
        $("refresh").addEventListener("click", refresh);
        $("add-entry").addEventListener("click", function () { openEditor(null) });
        $("editor-form").addEventListener("submit", saveEditor);
        $("editor-cancel").addEventListener("click", function () { $("editor").close() });
        $("confirm-no").addEventListener("click", function () { $("confirm").close() });
        $("settings").addEventListener("submit", saveSettings);
        $("settings-reload").addEventListener("click", loadSettings);
        $("log-refresh").addEventListener("click", loadLog);
        $("log-days").addEventListener("change", loadLog);
        $("log-code").addEventListener("change", renderLog);

        const permission = cockpit.permission({ admin: true });
        permission.addEventListener("changed", function () { setAdmin(permission.allowed) });
        setAdmin(permission.allowed);
        refresh();
    }

    // Exposed for measuring and testing in the browser; nothing else uses it.
    window.zentravPage = {
        filterAndSort: filterAndSort,
        editorProblems: editorProblems,
        sizeText: sizeText,
        showEntries: function (entries) { state.entries = entries; state.page = 0; render() },
    };

    document.addEventListener("DOMContentLoaded", init);
}());
