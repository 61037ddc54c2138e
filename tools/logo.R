# Draws the package logo (man/figures/logo.png) and the site's favicons
# (pkgdown/favicon/), so that pkgdown does not ask a web service for them.
# The logo: a Gaussian and a heavy-tailed t density on a hexagon.
#
#   Rscript tools/logo.R

draw_logo <- function(file, width, height = round(width * 556 / 480), res = 144 * width / 480) {
  grDevices::png(file, width = width, height = height, bg = "transparent", res = res)
  on.exit(grDevices::dev.off())
  graphics::par(mar = c(0, 0, 0, 0))
  graphics::plot.new()
  graphics::plot.window(c(-1, 1), c(-1.16, 1.16), asp = 1)
  a <- seq(pi / 2, 2 * pi + pi / 2, length.out = 7)
  graphics::polygon(cos(a), sin(a), col = "#1f3b5a", border = "#0f2236", lwd = 6 * width / 480)
  z <- seq(-4, 4, length.out = 300)
  y <- function(d) -0.5 + d * 1.5
  graphics::lines(z / 5.6, y(stats::dnorm(z)), col = "#9ecae1", lwd = 5 * width / 480)
  graphics::lines(z / 5.6, y(stats::dt(z, 1.5)), col = "#fdae6b", lwd = 5 * width / 480)
  if (width >= 120) {
    graphics::text(0, 0.45, "ruvg", col = "white", cex = 3.2, font = 2)
  }
}

# An .ico file holding one PNG image (the format browsers read since 2010).
write_ico <- function(png_file, ico_file, size) {
  png <- readBin(png_file, "raw", file.info(png_file)$size)
  le <- function(x, n) writeBin(as.integer(x), raw(), size = n, endian = "little")
  header <- c(le(0, 2), le(1, 2), le(1, 2))
  entry <- c(as.raw(size %% 256), as.raw(size %% 256), as.raw(0), as.raw(0), le(1, 2),
             le(32, 2), le(length(png), 4), le(6 + 16, 4))
  writeBin(c(header, entry, png), ico_file)
}

dir.create("man/figures", recursive = TRUE, showWarnings = FALSE)
draw_logo("man/figures/logo.png", 480)

fav <- "pkgdown/favicon"
dir.create(fav, recursive = TRUE, showWarnings = FALSE)
square <- function(file, size) draw_logo(file, size, size, res = 72 * size / 100)
for (size in c(16, 32)) square(file.path(fav, sprintf("favicon-%dx%d.png", size, size)), size)
square(file.path(fav, "apple-touch-icon.png"), 180)
for (size in c(60, 76, 120, 152, 180)) {
  square(file.path(fav, sprintf("apple-touch-icon-%dx%d.png", size, size)), size)
}
write_ico(file.path(fav, "favicon-32x32.png"), file.path(fav, "favicon.ico"), 32)
