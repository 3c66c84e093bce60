// The script of the administration pages: the confirmations the server's
// delete, clear and copy controls ask for, the detail rows of lists, the
// post of a control that sits inside another form, the dictionary editor's
// jedit(), the lists
// drawn from the JSON a page carries, and the forms sent to the REST
// resources with the session's anti-forgery token. Every text from the
// server is put into the page as text, never as markup.
(function () {
  "use strict";

  function body_text(name, fallback) {
    var text = document.body ? document.body.getAttribute("data-" + name) : null;
    return text ? text : fallback;
  }

  // The session's token, which the page carries in a meta element.
  function session_token() {
    var meta = document.querySelector("meta[name='token']");
    return meta ? meta.getAttribute("content") : "";
  }

  function page_language() {
    return document.documentElement.getAttribute("lang") || "en";
  }

  window.confirm_delete = function () {
    return window.confirm(body_text("confirm-delete", "Delete this entry?"));
  };

  window.confirm_clear = function () {
    return window.confirm(body_text("confirm-clear", "Clear all entries?"));
  };

  window.confirm_end_call = function () {
    return window.confirm(body_text("confirm-end-call", "End this call?"));
  };

  window.confirm_copy = function () {
    return window.confirm(body_text("confirm-copy", "Copy this entry?"));
  };

  // The detail row below a list row (a booking's announcements), shown and
  // hidden by the row's arrow.
  window.show_details = function (id) {
    var row = document.getElementById(id);
    if (row) row.style.display = row.style.display === "none" ? "" : "none";
    return false;
  };

  // A change control inside another form (an editable table's row; HTML
  // does not nest forms): after its confirmation, posts its own fields with
  // the session's token in a form of its own, leaving the enclosing form
  // unsent.
  window.vantrel_post_control = function (button) {
    var asked = button.getAttribute("data-confirm");
    if (asked && typeof window[asked] === "function" && !window[asked]()) return false;
    var form = document.createElement("form");
    form.method = "post";
    form.action = button.getAttribute("data-action");
    var fields = new URLSearchParams(button.getAttribute("data-fields") || "");
    fields.append("token", session_token());
    fields.forEach(function (value, name) {
      var field = document.createElement("input");
      field.type = "hidden";
      field.name = name;
      field.value = value;
      form.appendChild(field);
    });
    document.body.appendChild(form);
    form.submit();
    return false;
  };

  // Such a control for a row of a list the page draws: a button that posts
  // the fields (an object) to the action page, after the confirmation of
  // the window function named confirm when one is named.
  window.vantrel_post_button = function (id, text, action, fields, confirm) {
    var button = document.createElement("button");
    button.type = "button";
    button.className = "post_control";
    button.id = id;
    button.textContent = text;
    button.setAttribute("data-action", action);
    if (confirm) button.setAttribute("data-confirm", confirm);
    button.setAttribute("data-fields", new URLSearchParams(fields).toString());
    button.addEventListener("click", function () { window.vantrel_post_control(button); });
    return button;
  };

  // Sends a request with the token; calls done(status, text) when answered.
  function send(method, url, body, done) {
    var request = new XMLHttpRequest();
    request.open(method, url);
    request.setRequestHeader("X-Token", session_token());
    if (body !== null) request.setRequestHeader("Content-Type", "application/json");
    request.onload = function () { done(request.status, request.responseText); };
    request.onerror = function () { done(0, ""); };
    request.send(body);
  }
  window.vantrel_send = send;

  // The dictionary editor: the element "lng-ENTRY" shows the text of ENTRY
  // of the page's dictionary file; the new text is stored in the session's
  // language and shown at once.
  window.jedit = function (element_id, page) {
    var element = document.getElementById(element_id);
    if (!element) return;
    var entry = element_id.indexOf("lng-") === 0 ? element_id.substring(4) : element_id;
    var text = window.prompt(body_text("edit-prompt", "New text:"), element.textContent);
    if (text === null) return;
    var url = "rest/system/dict/" + encodeURIComponent(page_language()) + "/" + encodeURIComponent(page) + "/" +
      encodeURIComponent(entry);
    send("POST", url, JSON.stringify(text), function (status) {
      if (status === 200) element.textContent = text;
      else window.alert(body_text("edit-failed", "The text could not be stored."));
    });
  };

  // The JSON of a data file of the set (a ".txt" file the server renders
  // as plain text, so that nothing in the data can become markup of the
  // page); fallback when the file is empty or unreadable, as it is until
  // the server writes that data.
  function load_data(url, fallback, done) {
    var request = new XMLHttpRequest();
    request.open("GET", url);
    request.onload = function () {
      var text = request.status === 200 ? request.responseText.trim() : "";
      var data = fallback;
      if (text !== "") {
        try {
          data = JSON.parse(text);
        } catch (error) {
          data = fallback;
        }
      }
      done(data);
    };
    request.onerror = function () { done(fallback); };
    request.send(null);
  }
  window.vantrel_load_data = load_data;

  // A list the server writes as markup (rows of a table, paragraphs of a
  // log) marked data-empty="ID": while it has nothing, the element ID is
  // shown in its place.
  function show_empty_states() {
    Array.prototype.forEach.call(document.querySelectorAll("[data-empty]"), function (list) {
      var holder = list.tBodies && list.tBodies[0] ? list.tBodies[0] : list;
      var empty = holder.children.length === 0;
      list.hidden = empty;
      var note = document.getElementById(list.getAttribute("data-empty"));
      if (note) note.hidden = !empty;
    });
  }

  function cell_value(item, column) {
    var value = item[column.key];
    if (column.format) return column.format(value, item);
    if (value === undefined || value === null) return "";
    if (Array.isArray(value)) return value.join(", ");
    return String(value);
  }

  // Fills the body of the table with one row per item; shows the table when
  // there are items, the empty state otherwise. A column may name a link:
  // link(item) gives its address.
  function fill_list(table_id, empty_id, items, columns) {
    var table = document.getElementById(table_id);
    var empty = document.getElementById(empty_id);
    if (!table) return;
    var tbody = table.tBodies[0] || table.appendChild(document.createElement("tbody"));
    while (tbody.firstChild) tbody.removeChild(tbody.firstChild);
    items.forEach(function (item) {
      var row = tbody.insertRow();
      columns.forEach(function (column) {
        var cell = row.insertCell();
        var text = cell_value(item, column);
        if (column.link) {
          var anchor = document.createElement("a");
          anchor.href = column.link(item);
          anchor.textContent = text;
          cell.appendChild(anchor);
        } else {
          cell.textContent = text;
        }
      });
    });
    table.hidden = items.length === 0;
    if (empty) empty.hidden = items.length !== 0;
  }
  window.vantrel_fill_list = fill_list;

  // A list's "other names" column: every name of the row but the one its
  // first column shows already.
  function other_names(names, own) {
    if (!Array.isArray(names)) return "";
    return names.filter(function (name) { return name !== own; }).join(", ");
  }
  window.vantrel_other_names = other_names;

  // The text of the option of a select that has the value: a stored value
  // in the words the page's form offers it in; the value itself when the
  // select has no such option.
  function option_text(select_id, value) {
    var select = document.getElementById(select_id);
    if (select) {
      for (var i = 0; i < select.options.length; i++) {
        if (select.options[i].value === value) return select.options[i].text;
      }
    }
    return value === undefined || value === null ? "" : String(value);
  }
  window.vantrel_option_text = option_text;

  // A select marked data-switch shows the parts of its form marked
  // data-when="VALUE ..." only while one of those values is chosen; the
  // fields of a hidden part are not sent. A field marked data-name-VALUE
  // is sent under that name while VALUE is chosen, under the name of
  // data-name-other otherwise.
  function apply_switch(select) {
    var form = select.form;
    if (!form) return;
    var chosen = select.value;
    Array.prototype.forEach.call(form.querySelectorAll("[data-when]"), function (part) {
      var shown = part.getAttribute("data-when").split(/\s+/).indexOf(chosen) >= 0;
      part.hidden = !shown;
      if ("disabled" in part && part.tagName !== "LABEL") part.disabled = !shown;
    });
    Array.prototype.forEach.call(form.querySelectorAll("[data-name-other]"), function (field) {
      field.name = field.getAttribute("data-name-" + chosen) || field.getAttribute("data-name-other");
    });
  }

  // An object keyed by id ("{"3":{...}}") as a list with the id in each item.
  function keyed_list(data) {
    if (Array.isArray(data)) return data;
    var list = [];
    Object.keys(data || {}).forEach(function (id) {
      var item = data[id];
      if (item && typeof item === "object") {
        item.id = item.id === undefined ? id : item.id;
        list.push(item);
      }
    });
    return list;
  }
  window.vantrel_keyed_list = keyed_list;

  function words_of(text) {
    return text.split(/\s+/).filter(function (word) { return word !== ""; });
  }

  // A form marked data-rest="URL" is sent there as JSON: data-shape="list"
  // sends the blank-separated words of its fields as an array, otherwise
  // the fields go as an object, a field marked data-words as the array of
  // its blank-separated words. The answer is shown in the element named by
  // data-result.
  function rest_submit(event) {
    var form = event.target;
    event.preventDefault();
    var fields = Array.prototype.filter.call(form.elements, function (field) {
      return field.name && field.type !== "submit" && field.name !== "token";
    });
    var body;
    if (form.getAttribute("data-shape") === "list") {
      body = [];
      fields.forEach(function (field) {
        body = body.concat(words_of(field.value));
      });
    } else {
      body = {};
      fields.forEach(function (field) {
        if (field.type === "checkbox") body[field.name] = field.checked ? "true" : "false";
        else if (field.hasAttribute("data-words")) body[field.name] = words_of(field.value);
        else body[field.name] = field.value;
      });
    }
    var result = document.getElementById(form.getAttribute("data-result"));
    send("POST", form.getAttribute("data-rest"), JSON.stringify(body), function (status, text) {
      if (!result) return;
      var answer = "";
      try {
        answer = JSON.parse(text);
      } catch (error) {
        answer = "";
      }
      var key = status === 200 ? (typeof answer === "string" ? answer : "ok") : "failed";
      result.textContent = result.getAttribute("data-" + key) || result.getAttribute("data-failed") || "";
      result.hidden = false;
      if (status === 200 && (answer === "ok" || typeof answer === "object") && form.hasAttribute("data-reload")) {
        keep_notice(result);
        window.location.reload();
      }
    });
  }

  // A notice written just before the page reloads itself would be gone
  // with the old page: it is kept in the tab's session storage and shown
  // once in the same place of the reloaded page.
  var kept_notice_key = "vantrel_kept_notice";

  function keep_notice(result) {
    if (!result.id) return;
    try {
      window.sessionStorage.setItem(kept_notice_key, JSON.stringify({
        page: window.location.pathname + window.location.search, id: result.id, text: result.textContent }));
    } catch (error) {
      // Without session storage the reloaded page shows its state alone.
    }
  }

  function show_kept_notice() {
    var kept = null;
    try {
      kept = JSON.parse(window.sessionStorage.getItem(kept_notice_key) || "null");
      window.sessionStorage.removeItem(kept_notice_key);
    } catch (error) {
      return;
    }
    if (!kept || kept.page !== window.location.pathname + window.location.search) return;
    var result = document.getElementById(kept.id);
    if (!result) return;
    result.textContent = kept.text;
    result.hidden = false;
  }

  // A form marked data-skip-empty leaves its empty fields out when it is
  // sent, so that an empty password field keeps the password it stands for
  // instead of clearing it.
  function skip_empty_fields(event) {
    Array.prototype.forEach.call(event.target.elements, function (field) {
      if (field.name && field.type !== "hidden" && field.value === "") field.disabled = true;
    });
  }

  // The row of main tabs scrolls sideways on a narrow window: the current
  // tab is brought into sight, and the row is marked on the sides where
  // more tabs lie beyond the edge (the style sheet fades that edge).
  function mark_tab_row_edges(row) {
    var end = row.scrollWidth - row.clientWidth;
    row.classList.toggle("more_left", row.scrollLeft > 1);
    row.classList.toggle("more_right", row.scrollLeft < end - 1);
  }

  function show_current_tab() {
    var row = document.getElementById("tab-scroller");
    if (!row) return;
    var current = row.querySelector(".sel_tab_menu_middle, .menuText2");
    if (current) {
      var cell = current.closest("td") || current;
      // The start of the tab (its icon cell) belongs to it too.
      var first = cell.previousElementSibling || cell;
      var origin = row.getBoundingClientRect().left - row.scrollLeft;
      var tab_left = first.getBoundingClientRect().left - origin;
      var tab_right = cell.getBoundingClientRect().right - origin;
      if (tab_left < row.scrollLeft || tab_right > row.scrollLeft + row.clientWidth)
        row.scrollLeft = Math.max(0, (tab_left + tab_right - row.clientWidth) / 2);
    }
    mark_tab_row_edges(row);
    row.addEventListener("scroll", function () { mark_tab_row_edges(row); }, { passive: true });
    window.addEventListener("resize", function () { mark_tab_row_edges(row); });
  }

  // The software update's figures while it runs: the server's progress
  // record is read again every second; when it says the update has ended,
  // the page is fetched again (a GET, never the form's POST once more) for
  // the state in the page's words.
  function follow_update() {
    var figures = document.getElementById("update_progress");
    if (!figures || figures.getAttribute("data-initiated") !== "true" ||
        figures.getAttribute("data-finished") === "true") return;
    var timer = window.setInterval(function () {
      load_data("/rest/system/swupdate", null, function (progress) {
        if (!progress) return;
        document.getElementById("update_done").textContent = String(progress.done);
        document.getElementById("update_total").textContent = String(progress.total);
        if (progress.finished) {
          window.clearInterval(timer);
          window.location.replace(window.location.pathname);
        }
      });
    }, 1000);
  }

  // A list marked "stacks" turns each row into a card on a narrow window;
  // every cell then names its column, taken from the head cell above it.
  function label_stacking_cells() {
    Array.prototype.forEach.call(document.querySelectorAll("table.stacks"), function (table) {
      var heads = table.tHead ? table.tHead.rows[0].cells : [];
      Array.prototype.forEach.call(table.tBodies, function (body) {
        Array.prototype.forEach.call(body.rows, function (row) {
          Array.prototype.forEach.call(row.cells, function (cell, at) {
            if (heads[at]) cell.setAttribute("data-label", heads[at].textContent);
          });
        });
      });
    });
  }
  // A list filled after the page started labels its cells once it is whole.
  window.vantrel_label_stacks = label_stacking_cells;

  function start() {
    follow_update();
    label_stacking_cells();
    show_current_tab();
    show_empty_states();
    Array.prototype.forEach.call(document.querySelectorAll("form[data-skip-empty]"), function (form) {
      form.addEventListener("submit", skip_empty_fields);
    });
    Array.prototype.forEach.call(document.querySelectorAll("form[data-rest]"), function (form) {
      form.addEventListener("submit", rest_submit);
    });
    // A head check box marked data-tick-all ticks or unticks every row of
    // its table at once, for the list's buttons to act on the whole list.
    Array.prototype.forEach.call(document.querySelectorAll("input[data-tick-all]"), function (all) {
      all.addEventListener("change", function () {
        var table = all.closest("table");
        if (!table) return;
        Array.prototype.forEach.call(table.querySelectorAll("tbody input[type=checkbox]"), function (box) {
          box.checked = all.checked;
        });
      });
    });
    Array.prototype.forEach.call(document.querySelectorAll("select[data-switch]"), function (select) {
      apply_switch(select);
      select.addEventListener("change", function () { apply_switch(select); });
    });
    // Last: an answer element's data-empty holds its words for an empty
    // field, which show_empty_states takes for an empty list and hides.
    show_kept_notice();
  }

  if (document.readyState === "loading") document.addEventListener("DOMContentLoaded", start);
  else start();
})();
