# The data interface of fit_twoblock(), nu_posterior() and candidate_model():
# the blocks as matrices (or named vectors), or as the columns of a data frame
# named by a formula whose left side is the second block and right side the
# first block.

is_formula <- function(x) inherits(x, "formula")

# The blocks of a user function's data as named matrices, with the rows that
# `na.action` dropped (NULL when none). `call` is the function's match.call()
# and `env` its caller's frame, where `subset` is evaluated as lm() evaluates
# it; `na_action` is the value of `na.action`, NULL when it was not given.
data_blocks <- function(x, w, data, call, env, na_action = NULL) {
  if (is_formula(x)) {
    if (!is.null(w)) {
      if (!is.null(data)) {
        stop_arg("with a formula in `x`, give the data once, as `data`; `w` is the second ",
                 "block of the matrix interface.")
      }
      # fit_twoblock(FTSE ~ DAX, returns), as lm(formula, data)
      data <- w
    }
    return(formula_blocks(x, data, call$subset, na_action, env))
  }
  given <- c(if (!is.null(data)) "`data`", if (!is.null(call$subset)) "`subset`",
             if (!is.null(call$na.action)) "`na.action`")
  if (length(given) > 0) {
    stop_arg(paste(given, collapse = ", "), if (length(given) > 1) " go" else " goes",
             " with a formula in `x` (such as `FTSE ~ DAX + SMI`); with the blocks given as ",
             "matrices `x` and `w`, select their rows before the call.")
  }
  list(x = named_vector(x, call$x, "x"),
       w = if (!is.null(w)) named_vector(w, call$w, "w"), na.action = NULL,
       time = data_times(x))
}

# The times of the rows of the data, where it has them: the time() of a time
# series, or row names that read as dates ("2024-01-31"); NULL otherwise.
data_times <- function(data) {
  if (stats::is.ts(data)) {
    return(as.numeric(stats::time(data)))
  }
  names <- if (is.data.frame(data) || is.matrix(data)) rownames(data)
  if (is.null(names) || (is.data.frame(data) && is.integer(attr(data, "row.names")))) {
    return(NULL)
  }
  dates <- tryCatch(as.Date(names, format = "%Y-%m-%d"), error = function(e) NULL)
  if (is.null(dates) || anyNA(dates)) NULL else dates
}

# A numeric vector becomes a one-column matrix named after the expression that
# gave it, where that names a column: `FTSE`, `df$FTSE`, `df[["FTSE"]]`,
# `r[, "FTSE"]`, or `x` for `x[rows]`. Anything else is returned unchanged.
named_vector <- function(v, expr, arg) {
  if (!(is.null(dim(v)) && is_plain_numeric(v))) {
    return(v)
  }
  name <- vector_name(expr)
  if (is.null(name)) {
    stop_arg("`", arg, "` is a vector without a column name. Give it as a one-column ",
             "matrix with one, such as `r[, \"FTSE\", drop = FALSE]` or `cbind(FTSE = v)`, ",
             "or as a variable of that name.")
  }
  matrix(v, ncol = 1, dimnames = list(NULL, name))
}

vector_name <- function(expr) {
  if (is.name(expr)) {
    name <- as.character(expr)
    return(if (nzchar(name)) name)
  }
  if (!is.call(expr)) {
    return(NULL)
  }
  head <- expr[[1]]
  string <- function(e) if (is.character(e) && length(e) == 1 && !is.na(e) && nzchar(e)) e
  if (identical(head, as.name("$")) && length(expr) == 3) {
    return(if (is.name(expr[[3]])) as.character(expr[[3]]) else string(expr[[3]]))
  }
  if (identical(head, as.name("[[")) && length(expr) == 3) {
    return(string(expr[[3]]))
  }
  if (identical(head, as.name("["))) {
    # r[, "FTSE"], r[rows, "FTSE"]; x[rows] keeps the name of x
    if (length(expr) == 4) {
      return(string(expr[[4]]))
    }
    if (length(expr) == 3 && is.name(expr[[2]])) {
      return(as.character(expr[[2]]))
    }
  }
  NULL
}

# The columns that a block formula names: `second` from its left side
# (character(0) for a one-sided formula), `first` from its right side and
# whether the right side holds `.`, every other column of the data.
block_formula_names <- function(formula, what = "the formula") {
  two_sided <- length(formula) == 3
  lhs <- if (two_sided) formula[[2]]
  rhs <- formula[[length(formula)]]
  second <- if (two_sided) formula_lhs_names(lhs, what) else character()
  first <- formula_rhs_names(rhs, what)
  dot <- "." %in% first
  first <- first[first != "."]
  repeated <- unique(c(second, first)[duplicated(c(second, first))])
  if (length(repeated) > 0) {
    where <- if (any(repeated %in% second) && any(repeated %in% first)) {
      "in both blocks"
    } else {
      "more than once"
    }
    stop_arg(what, " names ", name_list(repeated), " ", where, "; every column belongs to ",
             "one block, once.")
  }
  list(first = first, second = second, dot = dot)
}

formula_lhs_names <- function(lhs, what) {
  bad <- function() {
    stop_arg("the left side of ", what, " names the second block's columns: one column ",
             "(`FTSE ~ ...`), or several in cbind() (`cbind(FTSE, SMI) ~ ...`), not `",
             deparse_short(lhs), "`. Leave it out (`~ DAX + SMI`) to fit the first block ",
             "alone.")
  }
  if (is.name(lhs)) {
    if (identical(lhs, as.name("."))) bad()
    return(as.character(lhs))
  }
  if (is.call(lhs) && identical(lhs[[1]], as.name("cbind")) && length(lhs) > 1 &&
      all(vapply(as.list(lhs)[-1], is.name, logical(1))) && is.null(names(lhs))) {
    names <- vapply(as.list(lhs)[-1], as.character, character(1))
    if (any(names == ".")) bad()
    return(names)
  }
  bad()
}

# The names of the right side, joined by `+`; `.` stays as ".".
formula_rhs_names <- function(rhs, what) {
  if (is.name(rhs)) {
    return(as.character(rhs))
  }
  if (is.call(rhs) && identical(rhs[[1]], as.name("+")) && length(rhs) == 3) {
    return(c(formula_rhs_names(rhs[[2]], what), formula_rhs_names(rhs[[3]], what)))
  }
  if (is.call(rhs) && identical(rhs[[1]], as.name("(")) && length(rhs) == 2) {
    return(formula_rhs_names(rhs[[2]], what))
  }
  operator <- if (is.call(rhs) && is.name(rhs[[1]])) as.character(rhs[[1]]) else ""
  problem <- if (is.numeric(rhs)) {
    paste0("an intercept (`", deparse_short(rhs), "`): the first block has its mean `lambda` ",
           "and the second block's equations have no intercept")
  } else if (operator == "-") {
    if (length(rhs) == 3 && is.numeric(rhs[[3]])) {
      paste0("an intercept (`- ", deparse_short(rhs[[3]]), "`): the first block has its mean ",
             "`lambda` and the second block's equations have no intercept")
    } else {
      paste0("a removed term (`", deparse_short(rhs), "`): list the columns to keep")
    }
  } else if (operator %in% c(":", "*", "^", "%in%", "/")) {
    paste0("an interaction (`", deparse_short(rhs), "`)")
  } else if (is.call(rhs)) {
    paste0("a transformation (`", deparse_short(rhs), "`): transform the column in `data` ",
           "first")
  } else {
    paste0("`", deparse_short(rhs), "`, which is not a column name")
  }
  stop_arg("the right side of ", what, " lists the first block's columns, joined by `+` ",
           "(`.` for every other column of `data`), not a design; it has ", problem, ".")
}

deparse_short <- function(e) {
  text <- paste(deparse(e, width.cutoff = 60), collapse = " ")
  if (nchar(text) > 60) paste0(substr(text, 1, 57), "...") else text
}

# `data` as a data frame: a data frame, or a numeric matrix or time series
# with column names.
formula_data <- function(data) {
  if (is.null(data)) {
    stop_arg("`data` is needed with a formula: a data frame, or a numeric matrix or time ",
             "series with column names, holding the columns that the formula names.")
  }
  if (is.matrix(data) && is_plain_numeric(data)) {
    names <- colnames(data)
    if (is.null(names) || anyNA(names) || any(names == "")) {
      stop_arg("`data` must have a name for every column, for the formula to name them.")
    }
    data <- as.data.frame(matrix(as.double(data), nrow(data), ncol(data),
                                 dimnames = list(NULL, names)), optional = TRUE)
  } else if (!is.data.frame(data)) {
    stop_arg("`data` must be a data frame, or a numeric matrix or time series with column ",
             "names, not ", describe(data), ".")
  }
  names <- names(data)
  repeated <- unique(names[duplicated(names)])
  if (length(repeated) > 0) {
    stop_arg("`data` has more than one column named ", name_list(repeated), ".")
  }
  data
}

# The blocks that a formula names in `data`, after `subset` (an expression,
# evaluated with the columns of `data` as lm() evaluates it) and `na.action`.
formula_blocks <- function(formula, data, subset, na_action, env, what = "the formula") {
  times <- data_times(data)
  data <- formula_data(data)
  names <- block_formula_names(formula, what)
  second <- names$second
  first <- names$first
  if (names$dot) {
    first <- c(first, setdiff(names(data), c(second, first)))
  }
  if (length(first) == 0) {
    stop_arg(what, " leaves no column of `data` for the first block.")
  }
  missing <- setdiff(c(second, first), names(data))
  if (length(missing) > 0) {
    stop_arg("`data` has no column ", name_list(missing), " of ", what, "; its columns are ",
             name_list(names(data)), ".")
  }
  columns <- c(first, second)
  variables <- stats::as.formula(call("~", Reduce(function(a, b) call("+", a, b),
                                                   lapply(columns, as.name))),
                                 env = environment(formula))
  # the model frame as lm() builds it, with the columns of the blocks
  mf <- list(quote(stats::model.frame), formula = variables, data = data)
  if (!is.null(subset)) mf$subset <- subset
  if (!is.null(na_action)) mf$na.action <- na_action
  frame <- build_model_frame(as.call(mf), env, what)
  if (nrow(frame) == 0) {
    stop_arg("no rows of `data` are left after `subset` and `na.action`.")
  }
  bad <- !vapply(frame, is_plain_numeric, logical(1))
  if (any(bad)) {
    stop_arg("the blocks' columns must be numeric; ", name_list(names(frame)[bad]),
             " of `data` ", if (sum(bad) > 1) "are" else "is", " not",
             if (names$dot) " (`.` takes every other column: list the first block's columns instead)",
             ".")
  }
  values <- as.matrix(frame)
  incomplete <- which(rowSums(!is.finite(values)) > 0)
  if (length(incomplete) > 0) {
    stop_arg("`data` has missing or non-finite values in the columns of ", what, " in ",
             plural(length(incomplete), "row"), " (", show_some(rownames(frame)[incomplete]),
             "); rows with missing values are dropped with `na.action = na.omit`, others must ",
             "be dropped from `data`.")
  }
  block <- function(cols) {
    check_scale(matrix(as.double(values[, cols]), nrow(values), length(cols),
                       dimnames = list(NULL, cols)), "`data`")
  }
  kept <- match(rownames(frame), rownames(data))
  list(x = block(first), w = if (length(second) > 0) block(second),
       na.action = attr(frame, "na.action"), time = if (!is.null(times)) times[kept])
}

# `na.action` as model.frame() takes it: a function, or the name of one.
na_action_value <- function(na.action) {
  check_na_action(na.action)
  na.action
}

# A fit with the rows that `na.action` dropped, as lm() records them, and the
# times of the data's rows where the data had them.
with_dropped_rows <- function(fit, blocks) {
  if (!is.null(blocks$na.action)) fit$na.action <- blocks$na.action
  if (!is.null(blocks$time)) fit$time <- blocks$time
  fit
}
