/*
 * Session communications (placeholder until written).
 */
#pragma once
