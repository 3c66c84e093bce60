// The address book page opened from a link that names a contact (the
// missed-call mail's "add to address book"): its query only fills the new
// entry's form; nothing is saved until the user sends the form.
(function () {
  var FIELDS = ["first", "last", "number", "mobile", "speed", "cmc"];
  function start() {
    var query = new URLSearchParams(window.location.search);
    if (!query.has("addadrbook")) return;
    var form = document.getElementById("entry_form");
    if (!form) return;
    document.getElementById("entry_id").value = "0";
    FIELDS.forEach(function (name) {
      var field = document.getElementById("entry_" + name);
      if (field && query.has(name)) field.value = query.get(name);
    });
    form.scrollIntoView();
  }
  if (document.readyState === "loading") document.addEventListener("DOMContentLoaded", start);
  else start();
})();
