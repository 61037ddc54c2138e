# Arguments in `...` that a method passes on to another package's function.

# Refuses the names in `given` (those of a method's `...`, "" for an unnamed
# one) that the function they go to does not take (`taken`): each is named
# and, for names that users bring from other packages, given what to use
# instead (`hints` first, then the package's table). `what` ends the message.
check_passed_dots <- function(given, taken, fun, what, hints = character()) {
  unknown <- unique(setdiff(given, taken))
  if (length(unknown) == 0) {
    return(invisible())
  }
  parts <- vapply(unknown, function(name) {
    if (name == "") {
      return("unnamed arguments")
    }
    hint <- if (name %in% names(hints)) hints[[name]] else dots_instead[name]
    if (is.na(hint)) paste0("`", name, "`") else paste0("`", name, "` (", hint, ")")
  }, character(1))
  stop_arg(fun, " does not take ", paste(parts, collapse = ", nor "), what)
}

# The names of the arguments in `...`, "" for unnamed ones, without
# evaluating them.
dots_names <- function(...) {
  given <- names(substitute(list(...)))[-1]
  if (is.null(given)) rep("", ...length()) else given
}
