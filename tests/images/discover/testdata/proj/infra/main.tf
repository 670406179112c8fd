resource "x" "y" {
  image = "redis:7" # not redis:6
}
