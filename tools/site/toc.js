/* The "On this page" navigation of the site's pages: the interface of
 * bootstrap-toc (Toc.init({$nav, $scope})) that pkgdown's script calls,
 * with Bootstrap 5 markup, so that the site needs no copy from a CDN. The
 * first heading level with more than one heading in the scope is the top
 * level; the level below it is nested under its parent. */
(function ($) {
  "use strict";

  function uniqueId(el) {
    var base = $(el).text().trim().toLowerCase().replace(/[^A-Za-z0-9]+/g, "-") ||
      el.tagName.toLowerCase();
    for (var i = 0; ; i++) {
      var id = i > 0 ? base + "-" + i : base;
      if (!document.getElementById(id)) return id;
    }
  }

  function headingsAt($scope, level) {
    var selector = "h" + level;
    return $scope.filter(selector).add($scope.find(selector)).filter(":not([data-toc-skip])");
  }

  function navList() {
    return $('<nav class="nav navbar-nav"></nav>');
  }

  window.Toc = {
    init: function (opts) {
      if (opts.jquery) opts = { $nav: opts };
      var $scope = opts.$scope || $(document.body);
      var $nav = opts.$nav;
      if (!$nav || !$nav.length) return;
      $nav.attr("data-toggle", "toc");

      var top = 1;
      for (var level = 1; level <= 6; level++) {
        if (headingsAt($scope, level).length > 1) { top = level; break; }
      }
      var $headings = headingsAt($scope, top).add(headingsAt($scope, top + 1));

      var $root = navList();
      $nav.append($root);
      var $context = $root, $last = null;
      $headings.each(function (_, el) {
        if (!el.id) el.id = uniqueId(el);
        var text = $(el).data("toc-text") || $(el).text();
        var $link = $('<a class="nav-link"></a>').attr("href", "#" + el.id).text(text);
        if (parseInt(el.tagName.charAt(1), 10) === top) {
          $context = $root;
        } else if ($last && $context === $root) {
          $context = navList();
          $last.after($context);
        }
        $context.append($link);
        $last = $link;
      });
    }
  };
})(jQuery);
